// Starting other programs: detached, in a chosen working folder, without any of our open handles.
// Any thread may start a program; one Process object (and one Process::Watch) is used by one thread
// at a time, but a Watch may live on another thread than the Process it came from.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vtl::platform {

class Process;

/// What a started program gets besides its arguments and working folder.
struct StartOptions {
    /// Variables set for the program on top of our environment (a name given twice: the last wins).
    std::vector<std::pair<std::string, std::string>> environment;
    /// Not empty: the program's standard output and error are appended to this file (created when
    /// missing) instead of going nowhere.
    std::filesystem::path output;
};

namespace detail {
/// Windows only: starts `exe` through the shell (ShellExecuteExW), the way start_detached does when
/// Windows asks for elevation first (a program marked "Run as administrator"). Throws std::system_error.
Process start_through_shell(const std::filesystem::path& exe, const std::vector<std::string>& args,
                            const std::filesystem::path& working_dir);
}  // namespace detail

/// A started program. Dropping the object neither waits for the program nor ends it.
class Process {
public:
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    /// The operating system's process id.
    std::int64_t id() const noexcept { return m_id; }
    /// The exit code once the program has ended, std::nullopt while it runs. Throws std::system_error.
    /// A program ended by a signal answers 128 + the signal number.
    std::optional<int> poll();
    /// Waits for the program to end and answers its exit code. Throws std::system_error.
    int wait();

    /// A second, independent view of a started program, for another thread: it tells when the program
    /// has ended without taking the exit code from the Process object, which keeps working as before.
    /// Move-only; dropping it neither waits for the program nor ends it.
    class Watch {
    public:
        Watch(Watch&& other) noexcept;
        Watch& operator=(Watch&&) = delete;
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;
        ~Watch();

        /// True once the program has ended. Throws std::system_error.
        bool ended();
        /// Returns once the program has ended, without a time limit. Throws std::system_error.
        void wait();

    private:
        friend class Process;
        explicit Watch(std::intptr_t handle) : m_handle(handle) {}
        std::intptr_t m_handle;  // A handle that becomes signalled at the program's end; -1: it has ended.
    };

    /// Opens a Watch on this program. Throws std::system_error.
    Watch watch() const;

private:
    friend Process start_detached(const std::filesystem::path& exe, const std::vector<std::string>& args,
                                  const std::filesystem::path& working_dir);
    friend Process start_detached(const std::filesystem::path& exe, const std::vector<std::string>& args,
                                  const std::filesystem::path& working_dir, const StartOptions& options);
    friend Process detail::start_through_shell(const std::filesystem::path& exe,
                                               const std::vector<std::string>& args,
                                               const std::filesystem::path& working_dir);
    Process(std::intptr_t handle, std::int64_t id) : m_handle(handle), m_id(id) {}

    std::intptr_t m_handle;  // The process handle on Windows; unused (-1) elsewhere.
    std::int64_t m_id;
    std::optional<int> m_exit_code;
};

/// Starts `exe` with no arguments and `working_dir` as its working folder, without waiting for it. The
/// program inherits none of our handles and is detached from our console. Throws std::system_error
/// naming `exe` when it cannot be started.
Process start_detached(const std::filesystem::path& exe, const std::filesystem::path& working_dir);

/// As above, with `args` after the program's name (UTF-8, passed as they are; Windows gets them quoted
/// for its usual command-line parsing). A Windows program that must run elevated (error 740, such as a
/// game client marked "Run as administrator") is started through the shell instead, which shows the
/// consent prompt; the Process still tells when it ends. On Linux a Windows program (a file that begins with
/// the PE "MZ" signature) is started through Wine: the program named by the WINE environment variable, else
/// "wine" found on PATH, with `exe` and then `args` as its arguments.
Process start_detached(const std::filesystem::path& exe, const std::vector<std::string>& args,
                       const std::filesystem::path& working_dir);

/// As above, with `options`: variables added to the program's environment and its output kept in a
/// file. Wine is never put in front here: `exe` is started as it is. Windows, where the game needs
/// neither, supports only empty options (std::errc::not_supported otherwise). Throws std::system_error.
Process start_detached(const std::filesystem::path& exe, const std::vector<std::string>& args,
                       const std::filesystem::path& working_dir, const StartOptions& options);

/// True when `exe` is a program this system starts only through Wine: on Linux a file that begins with
/// the PE "MZ" signature; never on Windows.
bool needs_wine(const std::filesystem::path& exe) noexcept;

/// True when a process of this user's machine runs the program `name` (Linux: its command name, as
/// /proc/{pid}/comm gives it). Windows answers false: only Steam's Linux files are ever written, and
/// nothing there asks. Never throws.
bool program_named_running(std::string_view name) noexcept;

/// True where Windows programs, the game among them, run only through Wine (Linux).
bool windows_programs_need_wine() noexcept;

/// The operating system's id of this process.
std::int64_t current_process_id() noexcept;

/// Waits up to `limit` for the process `id` to end; true once it has ended or when there is no such
/// process. A process that has ended but is still waiting for its parent to collect it counts as ended.
/// Never throws; false when the wait itself fails.
bool wait_for_process_end(std::int64_t id, std::chrono::milliseconds limit) noexcept;

/// True when a running program of this user has `exe` as its program file (on Linux also one that has
/// it mapped, as Wine maps the Windows program it runs). Paths are compared as the system compares them
/// (without regard to case on Windows). Never throws; false when nothing can be listed.
bool program_running(const std::filesystem::path& exe) noexcept;

}  // namespace vtl::platform
