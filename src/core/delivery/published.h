// Where a published client is read from: the manifest and chunk store under an https:// base (the CDN)
// or in a local folder. Stateless; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/delivery/download.h"
#include "core/delivery/fetch.h"
#include "core/settings/endpoint.h"
#include "platform/http.h"

namespace vtl::core::delivery {

/// A published client: the text of its manifest and the chunk source to install from.
struct Published {
    std::string manifest_text;
    std::shared_ptr<const ChunkSource> chunks;
};

/// The manifest document at `request.url`: ManifestError "...: it is larger than 64 MiB." (the
/// sentence of the same cap after reading) as soon as it is known to be longer; else as http_get.
std::string download_manifest(const platform::HttpRequest& request);

/// Fetches the endpoint's "manifest.json" as the launcher fetches it (one attempt at each base): from
/// the first of the base and its mirrors that answers with a manifest parse_manifest() reads (with the
/// endpoint's public key, only with a valid signature beside it; not past its expiry), paired with an
/// HttpSource over the same endpoint. When none does, throws the first base's failure: platform::HttpError
/// "cannot fetch {url}: {failure}", the ManifestError of what it sent, SignatureError or ExpiredError.
Published open_https(const settings::Endpoint& endpoint);

/// The manifest.json of a local chunk store and a LocalSource over it. Throws the file system's error.
Published open_folder(const std::filesystem::path& root);

}  // namespace vtl::core::delivery
