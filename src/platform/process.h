// Starting other programs: detached, in a chosen working folder, without any of our open handles.
// Any thread may start a program; one Process object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace vtl::platform {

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

private:
    friend Process start_detached(const std::filesystem::path& exe, const std::filesystem::path& working_dir);
    Process(std::intptr_t handle, std::int64_t id) : m_handle(handle), m_id(id) {}

    std::intptr_t m_handle;  // The process handle on Windows; unused (-1) elsewhere.
    std::int64_t m_id;
    std::optional<int> m_exit_code;
};

/// Starts `exe` with no arguments and `working_dir` as its working folder, without waiting for it. The
/// program inherits none of our handles and is detached from our console. Throws std::system_error
/// naming `exe` when it cannot be started.
Process start_detached(const std::filesystem::path& exe, const std::filesystem::path& working_dir);

}  // namespace vtl::platform
