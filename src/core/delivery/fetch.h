// Chunk sources: where the installer gets the bytes of a chunk, given its digest. Every source is
// called from several installer workers at once.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/cancel.h"
#include "base/errors.h"

namespace vtl::core::delivery {

/// A chunk the source could not hand over after all its attempts: the message is the source's own
/// ("{first 12 of digest}: {failure}"); `answered` tells a server that answered with an error status
/// (it lacks the chunk) from one that could not be reached at all. The installer words it for the
/// player with the file and the version.
class ChunkUnavailable final : public ChunkError {
public:
    /// `proxy`: host:port of the proxy that failed the last attempt, empty when it was not the proxy.
    ChunkUnavailable(const std::string& text, bool answered, std::string proxy = {})
        : ChunkError(text), m_answered(answered), m_proxy(std::move(proxy)) {}
    bool answered() const noexcept { return m_answered; }
    const std::string& proxy() const noexcept { return m_proxy; }

private:
    bool m_answered;
    std::string m_proxy;
};

/// Hands back the bytes of a chunk by its digest. Implementations allow concurrent calls.
/// A source does not verify what it returns; the installer checks length and digest.
class ChunkSource {
public:
    virtual ~ChunkSource() = default;
    /// The chunk's bytes. Failures are the source's own (ChunkError for HttpSource).
    virtual std::string get(std::string_view digest) const = 0;
    /// The chunk's bytes handed to `on_block` in order, as they come, so that the caller need not hold
    /// the whole chunk. Before a failed download is tried again from its start, `on_restart` runs:
    /// the caller forgets every block it was given for this chunk. Fails as get() does; an exception
    /// from `on_block` ends the call and passes through. Once `cancel` is set, a download in progress
    /// or waiting to be tried again ends soon with Cancelled. The default hands over get() as one block.
    virtual void get_blocks(std::string_view digest, const std::function<void(std::string_view)>& on_block,
                            const std::function<void()>& on_restart, const CancelFlag& cancel) const;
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

}  // namespace vtl::core::delivery
