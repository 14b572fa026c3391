// Ctrl+C arrives as SIGINT. The watch blocks it in the building thread (and so in every thread started
// afterwards) and takes it with sigwait on its own thread, where calling ordinary code is safe.
#include "platform/console.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <system_error>
#include <thread>

namespace vtl::platform {

bool error_stream_is_terminal() noexcept { return ::isatty(STDERR_FILENO) == 1; }

Utf8Console::Utf8Console() noexcept = default;

Utf8Console::~Utf8Console() = default;

struct InterruptWatch::Impl {
    std::function<void()> on_interrupt;
    sigset_t signals{};
    sigset_t previous{};
    std::atomic<bool> stopping{false};
    std::atomic<bool> interrupted{false};
    std::thread watcher;

    void run() {
        for (;;) {
            int signal = 0;
            if (::sigwait(&signals, &signal) != 0) continue;
            if (stopping.load()) return;
            interrupted.store(true);
            on_interrupt();
        }
    }
};

InterruptWatch::InterruptWatch(std::function<void()> on_interrupt) : m_impl(std::make_unique<Impl>()) {
    m_impl->on_interrupt = std::move(on_interrupt);
    sigemptyset(&m_impl->signals);
    sigaddset(&m_impl->signals, SIGINT);
    if (const int error = ::pthread_sigmask(SIG_BLOCK, &m_impl->signals, &m_impl->previous))
        throw std::system_error(error, std::generic_category(), "cannot block Ctrl+C");
    m_impl->watcher = std::thread([impl = m_impl.get()] { impl->run(); });
}

InterruptWatch::~InterruptWatch() {
    m_impl->stopping.store(true);
    ::pthread_kill(m_impl->watcher.native_handle(), SIGINT);  // Wakes the watcher; it sees stopping.
    m_impl->watcher.join();
    ::pthread_sigmask(SIG_SETMASK, &m_impl->previous, nullptr);
}

bool InterruptWatch::interrupted() const noexcept { return m_impl->interrupted.load(); }

}  // namespace vtl::platform
