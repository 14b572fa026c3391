/*
 * Pairs a manifest's text with the chunk source its files are fetched from, taking the first web
 * base whose manifest passes every check, or a local folder whose text is handed on unparsed.
 */
#include "core/delivery/published.h"

#include <exception>
#include <string>

#include "core/delivery/http_source.h"
#include "core/delivery/manifest.h"
#include "core/delivery/signed_document.h"
#include "platform/fs.h"
#include "platform/http.h"

namespace vtl::core::delivery {
std::string download_manifest(const platform::HttpRequest& request) {
    return get_at_most(request, MANIFEST_LIMITS.max_bytes,
                       [] { throw ManifestError("it " + json_too_large(MANIFEST_LIMITS)); });
}

Published open_https(const settings::Endpoint& endpoint) {
    auto chunks = std::make_shared<HttpSource>(endpoint);
    // From the first base that answers with a manifest that reads (signed, when the endpoint names the
    // publisher's key, and not past its expiry); the failure told is the first base's.
    std::exception_ptr first_failure;
    for (const std::string& base : chunks->bases()) {
        const platform::HttpRequest request = endpoint.document(base + "manifest.json");
        try {
            // The signature is checked over the text exactly as received, before any of it is
            // parsed. The parsed manifest serves only for its checks and its expiry; the caller
            // gets the text. Both moves come last, so a base that fails leaves `chunks` whole for
            // the next one.
            std::string text = download_manifest(request);
            check_signature(request, endpoint.public_key, text);
            check_expiry(parse_manifest(text).expires, "the manifest");
            return {std::move(text), std::move(chunks)};
        } catch (const platform::HttpError& e) {
            // Caught ahead of std::exception to put the URL into the message; status and proxy are
            // carried over for the caller.
            if (!first_failure)
                first_failure = std::make_exception_ptr(platform::HttpError(
                    "cannot fetch " + request.url + ": " + e.what(), e.status(), e.proxy()));
        } catch (const std::exception&) {
            if (!first_failure) first_failure = std::current_exception();
        }
    }
    // Reached only when each base has failed, so a failure is held as long as there is at least
    // one base.
    std::rethrow_exception(first_failure);
}

Published open_folder(const std::filesystem::path& root) {
    return {platform::read_file(root / "manifest.json"), std::make_shared<LocalSource>(root)};
}

}  // namespace vtl::core::delivery
