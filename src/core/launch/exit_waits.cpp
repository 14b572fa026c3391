/*
 * Callbacks queue under a mutex and wait_all runs them on its caller's thread, counting those in
 * progress for concurrent callers.
 */
#include "core/launch/exit_waits.h"

#include <optional>
#include <utility>

namespace vtl::core::launch {

void ExitWaits::add(Wait wait) {
    std::scoped_lock lock(m_waits_mutex);
    m_waits.push_back(std::move(wait));
}

void ExitWaits::add(std::shared_future<void> done) {
    add([done = std::move(done)] {
        // Waiting on a future without shared state is undefined; such a one counts as done.
        if (done.valid()) done.wait();
    });
}

void ExitWaits::wait_all() noexcept {
    for (;;) {
        std::optional<Wait> next;
        {
            std::unique_lock lock(m_waits_mutex);
            // With m_running at 1 an empty queue still blocks, so a wait must never call wait_all
            // itself.
            m_settled.wait(lock, [&] { return !m_waits.empty() || m_running == 0; });
            if (m_waits.empty()) return;
            next = std::move(m_waits.front());
            m_waits.pop_front();
            // Counted under the pop's lock, or another thread could see nothing queued or running
            // and return early.
            ++m_running;
        }
        try {
            if (*next) (*next)();
        } catch (...) {  // A wait that fails has nothing left to wait for.
        }
        {
            std::scoped_lock lock(m_waits_mutex);
            --m_running;
        }
        m_settled.notify_all();
    }
}

std::size_t ExitWaits::pending() const {
    std::scoped_lock lock(m_waits_mutex);
    return m_waits.size();
}

}  // namespace vtl::core::launch
