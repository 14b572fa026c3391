/*
 * Fetches a client's manifest text and pairs it with the chunk source it belongs to. For an https
 * base, the size-capped download runs through get_at_most, whose two callbacks stop an oversized
 * body. For a folder, the file is read whole, with no cap applied here. Neither path parses the
 * text.
 */
#include "core/delivery/published.h"

#include <chrono>

#include "core/delivery/http_source.h"
#include "core/delivery/manifest.h"
#include "platform/fs.h"
#include "platform/http.h"

namespace vtl::core::delivery {
namespace {

using namespace std::chrono_literals;

// The manifest is fetched the way the launcher fetches it: its own User-Agent, one attempt.
constexpr std::string_view MANIFEST_USER_AGENT = "Vantorel-Launcher";
constexpr std::chrono::seconds MANIFEST_TIMEOUT = 30s;

}  // namespace

std::string get_at_most(const platform::HttpRequest& request, std::uint64_t max_bytes,
                        const std::function<void()>& too_large) {
    std::string body;
    platform::http_get_blocks(
        request,
        [&](std::optional<std::uint64_t> length) {
            // A response without an announced length passes here and is caught by the running
            // count below.
            if (length && *length > max_bytes) too_large();
        },
        [&](std::string_view block) {
            // Subtracting cannot wrap, because too_large throws before body could pass max_bytes.
            // With a cap of 10 and 8 bytes held, a 3-byte block is refused and a 2-byte one fits.
            if (block.size() > max_bytes - body.size()) too_large();
            body.append(block);
        });
    return body;
}

std::string download_manifest(const platform::HttpRequest& request) {
    return get_at_most(request, MANIFEST_LIMITS.max_bytes,
                       [] { throw ManifestError("it " + json_too_large(MANIFEST_LIMITS)); });
}

Published open_https(std::string_view base, const std::filesystem::path& ca_file) {
    auto chunks = std::make_shared<HttpSource>(base, std::chrono::seconds(30), 4, ca_file);
    // The URL is built from the source's own base, so manifest and chunks come from the same
    // place.
    const platform::HttpRequest request{chunks->base() + "manifest.json", std::string(MANIFEST_USER_AGENT),
                                        MANIFEST_TIMEOUT, ca_file};
    try {
        return {download_manifest(request), std::move(chunks)};
    } catch (const platform::HttpError& e) {
        // Only HttpError gains the URL; the ManifestError of an oversized body passes through
        // unchanged.
        throw platform::HttpError("cannot fetch " + request.url + ": " + e.what());
    }
}

Published open_folder(const std::filesystem::path& root) {
    return {platform::read_file(root / "manifest.json"), std::make_shared<LocalSource>(root)};
}

}  // namespace vtl::core::delivery
