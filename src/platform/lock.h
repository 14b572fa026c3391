// Locks shared by processes: an exclusive lock held on a lock file (flock on Linux, LockFileEx on
// Windows), and the guard that keeps one launcher per user with its request channel. Any thread.
// Nothing here follows a link or deletes a lock file: a lock file stays where it is, since removing one
// that another process has just opened would let two holders lock two different files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vtl::platform {

/// An exclusive lock on a lock file, held for as long as the object lives. Two holders never overlap,
/// whether they are two processes or two objects of one process.
class FileLock {
public:
    /// Opens `path` (creating it, owner-only, when missing; a link there is refused) and takes the lock
    /// without waiting. Absent when another holder has it. Throws std::system_error when the file cannot
    /// be opened or created.
    static std::optional<FileLock> try_acquire(const std::filesystem::path& path);
    /// As try_acquire, waiting for as long as another holder keeps the lock.
    static FileLock acquire(const std::filesystem::path& path);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&&) = delete;
    FileLock(const FileLock&) = delete;
    ~FileLock();

private:
    explicit FileLock(std::intptr_t handle) noexcept : m_handle(handle) {}
    std::intptr_t m_handle;
};

/// The guard that keeps one launcher window per user: a lock file in the user's data folder on Linux,
/// a named mutex of the user's session on Windows. While the holder lives, a later start that finds the
/// guard taken asks the holder, through a channel of the user's own (a socket beside the lock file on
/// Linux, a named event on Windows), to bring its window to the front, and ends.
class InstanceGuard {
public:
    /// Takes the guard named by `lock_file` (its folder must exist). Absent when another process of this
    /// user holds it. Throws std::system_error when the guard cannot be made at all.
    static std::optional<InstanceGuard> claim(const std::filesystem::path& lock_file);

    /// Calls `on_request` on a thread of its own each time a later start asks for the window; the
    /// thread never keeps the process alive. Throws std::system_error when the channel cannot be made.
    void serve(std::function<void()> on_request);

    InstanceGuard(InstanceGuard&& other) noexcept;
    InstanceGuard& operator=(InstanceGuard&&) = delete;
    InstanceGuard(const InstanceGuard&) = delete;
    ~InstanceGuard();

    struct State;  // defined by each system's implementation

private:
    explicit InstanceGuard(std::shared_ptr<State> state) noexcept : m_state(std::move(state)) {}
    std::shared_ptr<State> m_state;
};

/// Asks the process holding the guard named by `lock_file` to bring its window to the front, waiting a
/// few seconds at most for a holder that is still starting to open its channel. True when the request
/// was delivered; false at once when no process holds the guard. Never throws.
bool ask_for_window(const std::filesystem::path& lock_file) noexcept;

}  // namespace vtl::platform
