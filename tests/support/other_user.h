// Runs a piece of a test as another, unprivileged user, to see what the file system lets that user do.
#pragma once

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <exception>
#include <functional>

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

}  // namespace vtl::test
