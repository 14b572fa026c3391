// A chunk store behind an HTTPS URL prefix (the CDN). Called from the installer's workers at once:
// it holds no state that changes after construction and every get() uses its own connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "core/delivery/fetch.h"
#include "core/delivery/manifest.h"

namespace vtl::platform {
struct HttpRequest;
}

namespace vtl::core::delivery {

/// The wait before attempt number `attempt` + 1 (from 0): 0.5, 1, 2, 4 seconds, never over 8.
std::chrono::milliseconds retry_wait(int attempt);

class HttpSource final : public ChunkSource {
public:
    /// Waits between attempts; it may be called from several workers at once.
    using Pause = std::function<void(std::chrono::milliseconds)>;

    /// `base` may end in any number of "/"; it is kept ending in exactly one. `retries` is the number
    /// of attempts in all. `ca_file` adds trust anchors (test servers); verification is always on.
    /// A body longer than `max_bytes` is no chunk of any manifest and is not read further. `pause`
    /// waits out each retry_wait (by default, the calling thread sleeps).
    explicit HttpSource(std::string_view base, std::chrono::seconds timeout = std::chrono::seconds(30),
                        int retries = 4, std::filesystem::path ca_file = {},
                        std::uint64_t max_bytes = MAX_CHUNK_SIZE, Pause pause = {});

    /// The body of base + chunk_path(digest). Failed attempts are retried after waits of 0.5, 1, 2, 4
    /// (at most 8) seconds; after the last one throws ChunkError "{first 12 of digest}: {failure}".
    /// A body longer than `max_bytes` throws ChunkError at once, without another attempt.
    std::string get(std::string_view digest) const override;
    /// The same download and retries as get(), handed on block by block as the bytes arrive.
    void get_blocks(std::string_view digest, const std::function<void(std::string_view)>& on_block,
                    const std::function<void()>& on_restart) const override;

    const std::string& base() const noexcept { return m_base; }
    /// The URL of a chunk object.
    std::string url_of(std::string_view digest) const;

private:
    /// Runs `attempt` with the chunk's request until it succeeds or the attempts run out.
    ChunkError too_long_error(std::string_view digest) const;
    void with_retries(std::string_view digest,
                      const std::function<void(const platform::HttpRequest&)>& attempt) const;

    std::string m_base;
    std::chrono::seconds m_timeout;
    int m_retries;
    std::filesystem::path m_ca_file;
    std::uint64_t m_max_bytes;
    Pause m_pause;
};

}  // namespace vtl::core::delivery
