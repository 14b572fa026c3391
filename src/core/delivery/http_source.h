// A chunk store behind an HTTPS URL prefix (the CDN). Called from the installer's workers at once:
// each call borrows an idle HTTPS session (or makes one) and gives it back afterwards, so successive
// chunks reuse open connections. m_sessions_mutex guards m_idle only; nothing else changes after
// construction.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cancel.h"
#include "base/errors.h"
#include "core/delivery/fetch.h"
#include "core/delivery/manifest.h"
#include "core/settings/endpoint.h"

namespace vtl::platform {
struct HttpRequest;
class HttpSession;
}  // namespace vtl::platform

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
    /// waits out each retry_wait (by default, the calling thread sleeps, and a cancel ends the sleep).
    explicit HttpSource(std::string_view base, std::chrono::seconds timeout = std::chrono::seconds(30),
                        int retries = 4, std::filesystem::path ca_file = {},
                        std::uint64_t max_bytes = MAX_CHUNK_SIZE, Pause pause = {});
    /// A source over the endpoint's base and its mirrors, with its chunk time-out, attempts, trust,
    /// User-Agent and limit. A chunk attempt goes to the first base not set aside; a base whose attempt
    /// fails is set aside for the rest of the source's life, and the next attempt goes to the next one at
    /// once; once every base is set aside, they are all tried again, after the usual wait.
    explicit HttpSource(const settings::Endpoint& endpoint, std::uint64_t max_bytes = MAX_CHUNK_SIZE,
                        Pause pause = {});
    ~HttpSource() override;

    /// The body of base + chunk_path(digest). Failed attempts are retried after waits of 0.5, 1, 2, 4
    /// (at most 8) seconds; after the last one throws ChunkError "{first 12 of digest}: {failure}".
    /// A body longer than `max_bytes` throws ChunkError at once, without another attempt.
    std::string get(std::string_view digest) const override;
    /// The same download and retries as get(), handed on block by block as the bytes arrive. A set
    /// `cancel` ends a transfer or a wait between attempts within about a second: Cancelled.
    void get_blocks(std::string_view digest, const std::function<void(std::string_view)>& on_block,
                    const std::function<void()>& on_restart, const CancelFlag& cancel) const override;

    const std::string& base() const noexcept { return m_base; }
    /// The base, then the mirrors, each ending in one "/".
    const std::vector<std::string>& bases() const noexcept { return m_bases; }
    /// The URL of a chunk object.
    std::string url_of(std::string_view digest) const;

private:
    ChunkError too_long_error(std::string_view digest) const;
    /// Runs `attempt` with the chunk's request and a borrowed session until it succeeds or the
    /// attempts run out.
    void with_retries(
        std::string_view digest, const CancelFlag* cancel,
        const std::function<void(platform::HttpSession&, const platform::HttpRequest&)>& attempt) const;
    void pause(std::chrono::milliseconds wait, const CancelFlag* cancel) const;
    /// The base the next attempt goes to, and whether every base had been set aside (all then count
    /// as fresh again).
    std::pair<std::size_t, bool> pick_base() const;
    void set_aside(std::size_t base) const;
    std::unique_ptr<platform::HttpSession> borrow() const;
    void give_back(std::unique_ptr<platform::HttpSession> session) const;

    std::string m_base;
    std::string m_user_agent;
    std::chrono::seconds m_timeout;
    int m_retries;
    std::filesystem::path m_ca_file;
    std::uint64_t m_max_bytes;
    Pause m_pause;                                         // empty: sleep, watching for a cancel
    std::shared_ptr<RateLimit> m_limit;                    // null: none
    std::shared_ptr<const settings::ProxyChoice> m_proxy;  // null: the system's settings
    std::vector<std::string> m_bases;                      // m_base, then the mirrors; each ending in one "/"

    mutable std::mutex m_aside_mutex;
    mutable std::vector<bool> m_aside;  // per base: set aside after a failed attempt

    mutable std::mutex m_sessions_mutex;
    mutable std::vector<std::unique_ptr<platform::HttpSession>> m_idle;
};

}  // namespace vtl::core::delivery
