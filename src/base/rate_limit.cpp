#include "base/rate_limit.h"

#include <algorithm>
#include <thread>

namespace vtl {
namespace {

// The bytes that may be read at once after a quiet spell: an eighth of a second at the limit.
double _burst(std::uint64_t rate) { return static_cast<double>(rate) / 8; }

// The longest single sleep, so that a cancel and a change of the limit are seen soon.
constexpr std::chrono::milliseconds LOOK = std::chrono::milliseconds(50);

}  // namespace

void RateLimit::set(std::uint64_t bytes_per_second) {
    if (bytes_per_second != 0) bytes_per_second = std::max(bytes_per_second, MIN_BYTES_PER_SECOND);
    std::scoped_lock lock(m_mutex);
    const Clock::time_point now = Clock::now();
    // What the old limit earned so far stays earned; no limit earned nothing to carry over.
    if (const std::uint64_t old = m_rate.load(std::memory_order_relaxed); old != 0)
        fill(now, old);
    else
        m_tokens = 0;
    m_filled = now;
    m_rate.store(bytes_per_second, std::memory_order_relaxed);
    if (bytes_per_second != 0) m_tokens = std::min(m_tokens, _burst(bytes_per_second));
}

void RateLimit::fill(Clock::time_point now, std::uint64_t rate) {
    const double seconds = std::chrono::duration<double>(now - m_filled).count();
    m_filled = now;
    m_tokens = std::min(m_tokens + seconds * static_cast<double>(rate), _burst(rate));
}

void RateLimit::take_limited(std::uint64_t bytes, const CancelFlag* cancel) {
    bool counted = false;
    for (;;) {
        std::chrono::duration<double> wait{};
        {
            std::scoped_lock lock(m_mutex);
            const std::uint64_t rate = m_rate.load(std::memory_order_relaxed);
            if (rate == 0) return;
            fill(Clock::now(), rate);
            if (!counted) {
                m_tokens -= static_cast<double>(bytes);
                counted = true;
            }
            if (m_tokens >= 0) return;
            wait = std::chrono::duration<double>(-m_tokens / static_cast<double>(rate));
        }
        if (cancel) cancel->check();
        std::this_thread::sleep_for(std::min<std::chrono::duration<double>>(wait, LOOK));
        if (cancel) cancel->check();
    }
}

}  // namespace vtl
