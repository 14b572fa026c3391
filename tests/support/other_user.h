// Runs a piece of a test as another, unprivileged user, to see what the file system lets that user do.
#pragma once

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/child_end.h"
#endif

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

namespace vtl::test {

/// The user and group id of "nobody".
inline constexpr unsigned NOBODY = 65534;

#ifdef _WIN32
// Acting as another user needs that user's password on Windows; those tests do not run there.
inline bool can_switch_user() { return false; }
inline std::optional<std::string> answer_as_nobody(const std::function<std::string()>&,
                                                   std::chrono::seconds = std::chrono::seconds(120)) {
    return std::nullopt;
}
inline int run_as_nobody(const std::function<int()>&) { return -1; }
#else
/// True when the test process may act as another user (it runs as root).
inline bool can_switch_user() { return ::geteuid() == 0; }

/// Runs `body` in a child process as "nobody", with no supplementary groups, and answers the text it
/// returned; absent when the child could not switch user, threw, died, or had not answered within
/// `limit` (it is then killed). Needs can_switch_user(). The child uses only the thread that forked
/// it, so a body makes what it needs (an Api, a server client) itself.
inline std::optional<std::string> answer_as_nobody(const std::function<std::string()>& body,
                                                   std::chrono::seconds limit = std::chrono::seconds(120)) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return std::nullopt;
    }
    if (child == 0) {
        ::close(fds[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) ::_exit(255);
        try {
            const std::string text = body();
            for (std::size_t sent = 0; sent < text.size();) {
                const ssize_t n = ::write(fds[1], text.data() + sent, text.size() - sent);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) ::_exit(253);
                sent += static_cast<std::size_t>(n);
            }
        } catch (...) {
            ::_exit(254);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    const ChildEnd end = finish_child(child, fds[0], limit);
    if (!end.in_time || !WIFEXITED(end.status) || WEXITSTATUS(end.status) != 0) return std::nullopt;
    return end.output;
}

/// Runs `body` in a child process as "nobody" and returns its exit code (the body's answer, 0 to 252);
/// -1 when the child could not switch user, threw, died or ran past two minutes. Needs
/// can_switch_user().
inline int run_as_nobody(const std::function<int()>& body) {
    const std::optional<std::string> answer = answer_as_nobody([&] { return std::to_string(body()); });
    if (!answer) return -1;
    const int code = std::atoi(answer->c_str());
    return code >= 0 && code <= 252 ? code : -1;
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
