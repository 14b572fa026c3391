// A program the test runs as a user would at a console: the test reads its output as it comes, presses
// Ctrl+C, or kills it outright. One thread uses one ConsoleChild.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vtl::test {

/// What wait() answers for a program that kill() ended, on either system (128 + SIGKILL, as a shell
/// reports it; on Windows it is the exit code TerminateProcess gives the program).
inline constexpr int KILLED_EXIT_CODE = 128 + 9;

class ConsoleChild {
public:
    /// The console keys that stop a command-line program. Linux consoles know only Ctrl+C (SIGINT).
    enum class Key { CtrlC, CtrlBreak };

    /// Starts the program `name` built beside the tests (see program_path) with `args`. Its output and
    /// error streams arrive through one pipe; its input is empty. On Windows it gets a console of its
    /// own, without a window, so that Ctrl+C can be pressed in it without touching the test's console
    /// (if any).
    /// Throws std::system_error when it cannot be started.
    ConsoleChild(const std::string& name, const std::vector<std::string>& args);
    ConsoleChild(const ConsoleChild&) = delete;
    ConsoleChild& operator=(const ConsoleChild&) = delete;
    /// Kills the program if it still runs, and waits for it.
    ~ConsoleChild();

    /// Reads output until `text` has appeared or the output ends; returns everything read so far.
    const std::string& read_until(std::string_view text);
    /// Presses `key` in the program's console: SIGINT on Linux; on Windows the console raises the
    /// key's control event in the program, as when a user presses it there. Throws when the key cannot
    /// be delivered (std::invalid_argument for Ctrl+Break on Linux).
    void press(Key key);
    /// Ends the program at once, giving it no chance to clean up.
    void kill();
    /// Takes in the output that has arrived without waiting for more; true while the program runs.
    /// Once it has ended, its exit code is kept for wait() and output() holds all it wrote.
    bool running();
    /// Reads the remaining output and waits for the end; the exit code, or 128 + the signal that ended
    /// the program on Linux.
    int wait();

    const std::string& output() const noexcept { return m_seen; }
    /// True once the program has ended by a signal rather than by exiting (Linux only).
    bool signalled() const noexcept { return m_signalled; }

private:
    bool read_some();  // Appends what arrives next to m_seen; false once the output has ended.

    std::intptr_t m_process = -1;  // The pid on Linux, the process handle on Windows.
    std::intptr_t m_output = -1;   // The read end of the output pipe (a descriptor or a handle).
    std::uint32_t m_id = 0;        // The process id.
    bool m_ended = false;
    int m_exit_code = -1;
    bool m_signalled = false;
    std::string m_seen;
};

}  // namespace vtl::test
