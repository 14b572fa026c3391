// Chunk sources: where the installer gets the bytes of a chunk, given its digest. Every source is
// called from several installer workers at once and holds no state that changes after construction.
#pragma once

#include <filesystem>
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

/// A chunk store in a folder: root/chunks/{xx}/{digest}.
class LocalSource final : public ChunkSource {
public:
    explicit LocalSource(std::filesystem::path root);
    /// The whole content of the chunk object; the file system's error passes through, no retries.
    std::string get(std::string_view digest) const override;
    const std::filesystem::path& root() const noexcept { return m_root; }

private:
    std::filesystem::path m_root;
};

}  // namespace vtl::core
