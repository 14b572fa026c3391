// The end of a child process a test forked: its output read to the end within a time limit, and its
// exit status. Linux only.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

namespace vtl::test {

struct ChildEnd {
    bool in_time = true;  // false: the limit passed and the child was killed
    int status = 0;       // as waitpid gives it
    std::string output;
};

/// Reads `fd` until it ends (end of file, or EIO from a terminal whose other side was closed) or `limit`
/// has passed, then closes it; kills `child` when the limit passed; waits for the child.
inline ChildEnd finish_child(pid_t child, int fd, std::chrono::seconds limit) {
    ChildEnd end;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        const int polled = left.count() > 0 ? ::poll(&ready, 1, static_cast<int>(left.count())) : 0;
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) {
            end.in_time = false;
            ::kill(child, SIGKILL);
            break;
        }
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        end.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    while (::waitpid(child, &end.status, 0) < 0 && errno == EINTR) {
    }
    return end;
}

}  // namespace vtl::test
