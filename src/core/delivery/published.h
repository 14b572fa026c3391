// Where a published client is read from: the manifest and chunk store under an https:// base (the CDN)
// or in a local folder. Stateless; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/delivery/fetch.h"
#include "platform/http.h"

namespace vtl::core::delivery {

/// A published client: the text of its manifest and the chunk source to install from.
struct Published {
    std::string manifest_text;
    std::shared_ptr<const ChunkSource> chunks;
};

/// The body of `request`, abandoned as soon as it is known to be longer than `max_bytes` (by its
/// announced length or by the bytes received so far): `too_large` is then called and must throw. So
/// a hostile server costs at most `max_bytes` of memory. Fails as platform::http_get does.
std::string get_at_most(const platform::HttpRequest& request, std::uint64_t max_bytes,
                        const std::function<void()>& too_large);

/// The manifest document at `request.url`: ManifestError "...: it is larger than 64 MiB." (the
/// sentence of the same cap after reading) as soon as it is known to be longer; else as http_get.
std::string download_manifest(const platform::HttpRequest& request);

/// Fetches base + "manifest.json" the way the launcher fetches it (its own User-Agent, one attempt)
/// and pairs it with an HttpSource over the same base. `ca_file` adds trust anchors (test servers).
/// Throws platform::HttpError "cannot fetch {url}: {failure}".
Published open_https(std::string_view base, const std::filesystem::path& ca_file = {});

/// The manifest.json of a local chunk store and a LocalSource over it. Throws the file system's error.
Published open_folder(const std::filesystem::path& root);

}  // namespace vtl::core::delivery
