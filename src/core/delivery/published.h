// Where a published client is read from: the manifest and chunk store under an https:// base (the CDN)
// or in a local folder. Stateless; any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/delivery/fetch.h"

namespace vtl::core::delivery {

/// A published client: the text of its manifest and the chunk source to install from.
struct Published {
    std::string manifest_text;
    std::shared_ptr<const ChunkSource> chunks;
};

/// Fetches base + "manifest.json" the way the launcher fetches it (its own User-Agent, one attempt)
/// and pairs it with an HttpSource over the same base. `ca_file` adds trust anchors (test servers).
/// Throws platform::HttpError "cannot fetch {url}: {failure}".
Published open_https(std::string_view base, const std::filesystem::path& ca_file = {});

/// The manifest.json of a local chunk store and a LocalSource over it. Throws the file system's error.
Published open_folder(const std::filesystem::path& root);

}  // namespace vtl::core::delivery
