// Linux implementation of running a program with captured output: posix_spawn into a process group of
// its own with two pipes, read with poll() until both close or the time-out passes. Whatever the program
// started and left running (a child that inherited the pipes) ends with it, and on a time-out the whole
// group ends.
#include "platform/run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/posix/unique_fd.h"

extern char** environ;

namespace vtl::platform {
namespace {

[[noreturn]] void _fail(int code, const std::string& what) {
    throw std::system_error(code, std::generic_category(), what);
}

struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() {
        if (::pipe2(fd, O_CLOEXEC) != 0) _fail(errno, "cannot make a pipe");
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe() { close_both(); }
    void close_end(int i) {
        if (fd[i] >= 0) ::close(fd[i]);
        fd[i] = -1;
    }
    void close_both() {
        close_end(0);
        close_end(1);
    }
};

struct Actions {
    posix_spawn_file_actions_t actions;
    Actions() { posix_spawn_file_actions_init(&actions); }
    Actions(const Actions&) = delete;
    Actions& operator=(const Actions&) = delete;
    ~Actions() { posix_spawn_file_actions_destroy(&actions); }
};

struct Attributes {
    posix_spawnattr_t attributes;
    Attributes() { posix_spawnattr_init(&attributes); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    ~Attributes() { posix_spawnattr_destroy(&attributes); }
};

int _wait(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

RunResult run_captured(const std::filesystem::path& exe, const std::vector<std::string>& args,
                       std::chrono::milliseconds timeout, const std::filesystem::path& working_dir) {
    const std::string what = "cannot run " + exe.string();
    Pipe out, err;
    Actions setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, out.fd[1], 1);
    posix_spawn_file_actions_adddup2(&setup.actions, err.fd[1], 2);
    if (!working_dir.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, working_dir.c_str());

    const std::string path = exe.string();
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The program leads a group of its own, which everything it starts joins unless it leaves on purpose.
    Attributes group;
    posix_spawnattr_setflags(&group.attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&group.attributes, 0);
    pid_t pid = -1;
    if (const int rc =
            posix_spawn(&pid, path.c_str(), &setup.actions, &group.attributes, argv.data(), environ);
        rc != 0)
        _fail(rc, what);
    out.close_end(1);
    err.close_end(1);
    // Tells when the program itself has ended, while something it started may still hold the pipes.
    // Without it (a kernel before 5.3), the pipes closing is the only sign.
    const posix::UniqueFd exited(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

    RunResult result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    pollfd fds[3] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}, {exited.get(), POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    bool ended = false;
    char buffer[1 << 16];
    // The program is still unreaped here, so its group cannot have been handed to another process.
    const auto end_group = [&] { ::kill(-pid, SIGKILL); };
    while (open_count > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            if (ended) break;  // It finished; only a process that left its group still holds a pipe.
            end_group();
            _wait(pid);
            _fail(static_cast<int>(std::errc::timed_out), what + ": no end within the time-out");
        }
        if (::poll(fds, 3, static_cast<int>(left.count())) < 0) {
            if (errno == EINTR) continue;  // Nothing was reported: look again.
            const int code = errno;
            end_group();
            _wait(pid);
            _fail(code, what);
        }
        if (fds[2].fd >= 0 && fds[2].revents != 0) {
            // Whatever it left running goes with it; what they wrote is still read below.
            end_group();
            ended = true;
            fds[2].fd = -1;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    if (!ended) end_group();
    result.exit_code = _wait(pid);
    return result;
}

}  // namespace vtl::platform
