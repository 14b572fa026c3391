// Publishing a client folder into a chunk store: the chunk objects the store lacks first, then
// "manifest.json" last, so that a publish that stops half-way leaves the previous manifest whole.
// Runs on the caller's thread (the build inside it hashes on its own pool).
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/delivery/builder.h"
#include "core/delivery/manifest.h"

namespace vtl::core::delivery {

struct PublishReport {
    Manifest manifest;
    std::uint64_t chunks_written = 0;  // chunk objects the store did not hold yet, or held damaged
    std::uint64_t bytes_written = 0;
};

/// Builds the manifest of `source` with `rules` and `components`, writes every chunk object the store
/// below `store` lacks or holds with bytes other than its digest says (objects are checked by digest,
/// those the store's record of verified objects vouches for without reading; each written atomically, from
/// the read that hashed it, into a folder beside the store named as it is with ".incoming" added, moved into
/// the store once the manifest has passed), then replaces store/manifest.json. `expires` (UTC text, see
/// Manifest::expires; empty: none) goes into the manifest. Throws ManifestError, before the store is
/// touched, when the launcher would refuse the manifest, and the file system's errors.
PublishReport publish(const std::filesystem::path& source, const std::filesystem::path& store,
                      const std::vector<Rule>& rules, const std::vector<Component>& components,
                      const BuildProgress& progress = {}, const std::string& expires = {});

}  // namespace vtl::core::delivery
