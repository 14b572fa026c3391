#include "core/delivery/published.h"

#include <chrono>

#include "core/delivery/http_source.h"
#include "platform/fs.h"
#include "platform/http.h"

namespace vtl::core::delivery {
namespace {

using namespace std::chrono_literals;

// The manifest is fetched the way the launcher fetches it: its own User-Agent, one attempt.
constexpr std::string_view MANIFEST_USER_AGENT = "Vantorel-Launcher";
constexpr std::chrono::seconds MANIFEST_TIMEOUT = 30s;

}  // namespace

Published open_https(std::string_view base, const std::filesystem::path& ca_file) {
    auto chunks = std::make_shared<HttpSource>(base, std::chrono::seconds(30), 4, ca_file);
    const platform::HttpRequest request{chunks->base() + "manifest.json", std::string(MANIFEST_USER_AGENT),
                                        MANIFEST_TIMEOUT, ca_file};
    try {
        return {platform::http_get(request), std::move(chunks)};
    } catch (const platform::HttpError& e) {
        throw platform::HttpError("cannot fetch " + request.url + ": " + e.what());
    }
}

Published open_folder(const std::filesystem::path& root) {
    return {platform::read_file(root / "manifest.json"), std::make_shared<LocalSource>(root)};
}

}  // namespace vtl::core::delivery
