// Runs a piece of a test as another, unprivileged user, to see what the file system lets that user do.
#pragma once

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <exception>
#include <filesystem>
#include <functional>
#include <system_error>

namespace vtl::test {

/// The user and group id of "nobody".
inline constexpr unsigned NOBODY = 65534;

#ifdef _WIN32
// Acting as another user needs that user's password on Windows; those tests do not run there.
inline bool can_switch_user() { return false; }
inline int run_as_nobody(const std::function<int()>&) { return -1; }
#else
/// True when the test process may act as another user (it runs as root).
inline bool can_switch_user() { return ::geteuid() == 0; }

/// Runs `body` in a child process as "nobody" and returns its exit code (the body's answer);
/// -1 when the child could not switch user or died. Needs can_switch_user().
inline int run_as_nobody(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) ::_exit(255);
        int code = 254;
        try {
            code = body();
        } catch (...) {
        }
        ::_exit(code);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) >= 254) return -1;
    return WEXITSTATUS(status);
}
#endif

/// Whether `body` throws E when run by a user whom file permissions bind: this user, or "nobody" when
/// this one is root (every folder on the way must then let others through; see let_others_through).
template <class E>
bool throws_for_unprivileged(const std::function<void()>& body) {
    const auto run = [&] {
        try {
            body();
        } catch (const E&) {
            return 0;
        }
        return 1;
    };
    return (can_switch_user() ? run_as_nobody(run) : run()) == 0;
}

/// Hands `path` to "nobody" when this user is root, so that a body run_as_nobody runs is its owner;
/// does nothing otherwise.
inline void give_to_nobody(const std::filesystem::path& path) {
#ifndef _WIN32
    if (can_switch_user() && ::chown(path.c_str(), NOBODY, NOBODY) != 0)
        throw std::system_error(errno, std::generic_category(),
                                "cannot hand " + path.string() + " to nobody");
#else
    (void)path;
#endif
}

/// Lets other users pass through `folder` (only through it: they still cannot list it), so that a
/// test's temporary folder can be reached by "nobody".
inline void let_others_through(const std::filesystem::path& folder) {
    std::filesystem::permissions(folder, std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
}

}  // namespace vtl::test
