// The program's exit waits: work that must be finished before a windowed run ends the process, such as
// taking an autologin carrier off the disk. Any thread may add a wait while the program runs; the
// program entry runs them all once its window has closed.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>

namespace vtl::core::launch {

/// Owned by the program entry and lent by reference to whoever starts such work; it outlives them.
/// m_waits_mutex guards m_waits and m_running; a wait runs outside the lock.
class ExitWaits {
public:
    using Wait = std::function<void()>;

    /// Registers a wait. It must return on its own; whatever it throws is swallowed.
    void add(Wait wait);
    /// Registers a wait for `done` to be ready: a value, an exception or a broken promise all end it.
    void add(std::shared_future<void> done);

    /// Runs every registered wait once, in the order added, also those added while it runs, and
    /// forgets them. Returns when none is left and none is still running on another thread (Ctrl+C may
    /// run them while the window's closing does).
    void wait_all() noexcept;

    /// The number of waits registered and not yet run.
    std::size_t pending() const;

private:
    mutable std::mutex m_waits_mutex;
    std::condition_variable m_settled;  // a running wait has ended
    std::deque<Wait> m_waits;
    std::size_t m_running = 0;  // waits taken from m_waits and not yet ended
};

}  // namespace vtl::core::launch
