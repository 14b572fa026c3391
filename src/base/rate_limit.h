// A limit on the bytes per second that several transfers read together: a token bucket that each
// transfer feeds with the bytes it has just read, and that holds a transfer back while they are all
// ahead of the limit. The limit may change at any time, also while transfers wait. Any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "base/cancel.h"

namespace vtl {

class RateLimit {
public:
    /// The lowest limit kept: a lower one is taken as this, so a transfer never waits long enough
    /// for a server to give up on it.
    static constexpr std::uint64_t MIN_BYTES_PER_SECOND = 16 * 1024;

    /// `bytes_per_second` 0: no limit.
    explicit RateLimit(std::uint64_t bytes_per_second = 0) { set(bytes_per_second); }

    /// Changes the limit (0: none); transfers waiting at the time go on at the new rate.
    void set(std::uint64_t bytes_per_second);
    /// The limit in bytes per second; 0: none.
    std::uint64_t bytes_per_second() const noexcept { return m_rate.load(std::memory_order_relaxed); }

    /// Counts `bytes` just read and returns once the transfers together are within the limit again.
    /// Without a limit it returns at once. A set `cancel` ends the wait within 50 ms: Cancelled.
    void take(std::uint64_t bytes, const CancelFlag* cancel = nullptr) {
        if (m_rate.load(std::memory_order_relaxed) != 0) take_limited(bytes, cancel);
    }

private:
    using Clock = std::chrono::steady_clock;

    void take_limited(std::uint64_t bytes, const CancelFlag* cancel);
    /// Adds what the time since the last fill earned at `rate`, up to the burst. Needs m_mutex.
    void fill(Clock::time_point now, std::uint64_t rate);

    std::atomic<std::uint64_t> m_rate{0};
    std::mutex m_mutex;
    double m_tokens = 0;  // bytes that may still be read at once; below zero: read ahead of the limit
    Clock::time_point m_filled = Clock::now();
};

}  // namespace vtl
