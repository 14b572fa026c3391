// Chunk sources: where the installer gets the bytes of a chunk, given its digest. Every source is
// called from several installer workers at once and holds no state that changes after construction.
#pragma once

#include <string>
#include <string_view>

namespace vtl::core {

/// Hands back the bytes of a chunk by its digest. Implementations allow concurrent calls.
/// A source does not verify what it returns; the installer checks length and digest.
class ChunkSource {
public:
    virtual ~ChunkSource() = default;
    /// The chunk's bytes. Failures are the source's own (ChunkError for HttpSource).
    virtual std::string get(std::string_view digest) const = 0;
};

}  // namespace vtl::core
