// The console of a command-line program: whether the error stream is a terminal, UTF-8 text, and Ctrl+C.
#pragma once

#include <functional>
#include <memory>

namespace vtl::platform {

/// True when the error stream is an interactive terminal (progress may then redraw one line).
bool error_stream_is_terminal() noexcept;

/// While it lives, a console this program writes to shows UTF-8 text as meant ("Jörg", not "JÃ¶rg"): on
/// Windows the console's output code page is UTF-8 and goes back to what it was when this goes (a console
/// otherwise reads bytes in its OEM code page). Linux terminals take UTF-8 as it is; nothing changes
/// there. Never throws.
class Utf8Console {
public:
    Utf8Console() noexcept;
    Utf8Console(const Utf8Console&) = delete;
    Utf8Console& operator=(const Utf8Console&) = delete;
    ~Utf8Console();

private:
    unsigned m_previous = 0;  // The code page to restore; 0: none was changed.
};

/// While it lives, Ctrl+C no longer ends the process: `on_interrupt` is called instead, on a thread
/// of the watch's own. Build it before starting other threads, so that they leave Ctrl+C to it.
/// On Windows Ctrl+Break counts as Ctrl+C: a console user presses either to stop a command-line
/// program, and both should stop it cleanly. A program started with Ctrl+C ignored (Windows passes
/// that on to the programs it starts) keeps ignoring it; Ctrl+Break still reaches the watch there.
class InterruptWatch {
public:
    explicit InterruptWatch(std::function<void()> on_interrupt);  // Throws std::system_error.
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;
    ~InterruptWatch();

    /// Whether Ctrl+C was pressed.
    bool interrupted() const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace vtl::platform
