// Ctrl+C arrives through the console's control handler, on a thread the system starts for it. The
// handler only wakes the watch's own thread, which calls the callback; returning TRUE keeps the
// process alive. One watch at a time, as on Linux.
#include "platform/console.h"

#include "platform/win/text.h"

#include <io.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

namespace vtl::platform {
namespace {

// The event the handler sets; the handler is a plain function, so it finds the event here. The mutex
// keeps a watch from closing the event while a handler that already found it is setting it.
std::mutex _interrupt_mutex;
HANDLE _interrupt_event = nullptr;  // guarded by _interrupt_mutex

void _set_interrupt_event(HANDLE event) {
    std::scoped_lock lock(_interrupt_mutex);
    _interrupt_event = event;
}

BOOL WINAPI _on_control(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
    std::scoped_lock lock(_interrupt_mutex);
    if (!_interrupt_event) return FALSE;
    ::SetEvent(_interrupt_event);
    return TRUE;
}

}  // namespace

bool error_stream_is_terminal() noexcept {
    // A console handle answers GetConsoleMode; a pipe or a file does not.
    DWORD mode = 0;
    return ::_isatty(::_fileno(stderr)) && ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode);
}

Utf8Console::Utf8Console() noexcept {
    // Only when there is a console: a program whose output goes to pipes has no code page to set.
    const UINT current = ::GetConsoleOutputCP();
    if (current != 0 && current != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) m_previous = current;
}

Utf8Console::~Utf8Console() {
    // The console outlives us (the player's cmd.exe window) and keeps its own code page.
    if (m_previous != 0) ::SetConsoleOutputCP(m_previous);
}

struct InterruptWatch::Impl {
    std::function<void()> on_interrupt;
    win::UniqueHandle wake;  // Set by Ctrl+C.
    win::UniqueHandle stop;  // Set by the destructor.
    std::atomic<bool> interrupted{false};
    std::thread watcher;

    void run() {
        const HANDLE events[] = {stop.get(), wake.get()};
        for (;;) {
            const DWORD which = ::WaitForMultipleObjects(2, events, FALSE, INFINITE);
            if (which != WAIT_OBJECT_0 + 1) return;
            interrupted.store(true);
            on_interrupt();
        }
    }
};

InterruptWatch::InterruptWatch(std::function<void()> on_interrupt) : m_impl(std::make_unique<Impl>()) {
    m_impl->on_interrupt = std::move(on_interrupt);
    m_impl->wake.reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
    m_impl->stop.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!m_impl->wake || !m_impl->stop) win::throw_last_error("cannot watch Ctrl+C");
    _set_interrupt_event(m_impl->wake.get());
    if (!::SetConsoleCtrlHandler(_on_control, TRUE)) {
        _set_interrupt_event(nullptr);
        win::throw_last_error("cannot watch Ctrl+C");
    }
    m_impl->watcher = std::thread([impl = m_impl.get()] { impl->run(); });
}

InterruptWatch::~InterruptWatch() {
    ::SetConsoleCtrlHandler(_on_control, FALSE);
    _set_interrupt_event(nullptr);
    ::SetEvent(m_impl->stop.get());
    m_impl->watcher.join();
}

bool InterruptWatch::interrupted() const noexcept { return m_impl->interrupted.load(); }

}  // namespace vtl::platform
