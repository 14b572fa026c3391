#include "core/delivery/published.h"

#include "core/delivery/http_source.h"
#include "core/delivery/manifest.h"
#include "platform/fs.h"
#include "platform/http.h"

namespace vtl::core::delivery {
std::string download_manifest(const platform::HttpRequest& request) {
    return get_at_most(request, MANIFEST_LIMITS.max_bytes,
                       [] { throw ManifestError("it " + json_too_large(MANIFEST_LIMITS)); });
}

Published open_https(const settings::Endpoint& endpoint) {
    auto chunks = std::make_shared<HttpSource>(endpoint);
    const platform::HttpRequest request = endpoint.document(chunks->base() + "manifest.json");
    try {
        return {download_manifest(request), std::move(chunks)};
    } catch (const platform::HttpError& e) {
        throw platform::HttpError("cannot fetch " + request.url + ": " + e.what());
    }
}

Published open_folder(const std::filesystem::path& root) {
    return {platform::read_file(root / "manifest.json"), std::make_shared<LocalSource>(root)};
}

}  // namespace vtl::core::delivery
