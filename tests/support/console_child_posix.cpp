// Linux: fork and exec with one pipe for both output streams; Ctrl+C is SIGINT, a kill is SIGKILL.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "support/console_child.h"
#include "support/run_program.h"

namespace vtl::test {

ConsoleChild::ConsoleChild(const std::string& name, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {program_path(name).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    // These pointers lead into the strings of argv, so argv must not change between here and
    // execv, which also needs the closing null.
    for (std::string& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    int fds[2];
    // Close-on-exec keeps both original descriptors out of the started program. The copies dup2
    // makes do not carry the flag, so the program holds the write end only as its output and error
    // streams.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
    if (pid == 0) {
        const int null_in = ::open("/dev/null", O_RDONLY);
        ::dup2(null_in, 0);
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        ::execv(pointers[0], pointers.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    m_process = pid;
    m_id = static_cast<std::uint32_t>(pid);
    m_output = fds[0];
}

ConsoleChild::~ConsoleChild() {
    if (!m_ended) {
        ::kill(static_cast<pid_t>(m_process), SIGKILL);
        ::waitpid(static_cast<pid_t>(m_process), nullptr, 0);
    }
    ::close(static_cast<int>(m_output));
}

bool ConsoleChild::read_some() {
    char buffer[4096];
    ssize_t n = 0;
    do {
        n = ::read(static_cast<int>(m_output), buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    // Zero means that every write end is closed; a read error counts as the end of the output too.
    if (n <= 0) return false;
    m_seen.append(buffer, static_cast<std::size_t>(n));
    return true;
}

void ConsoleChild::press(Key key) {
    if (key != Key::CtrlC) throw std::invalid_argument("a Linux console has no Ctrl+Break");
    if (::kill(static_cast<pid_t>(m_process), SIGINT) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot send SIGINT");
}

void ConsoleChild::kill() { ::kill(static_cast<pid_t>(m_process), SIGKILL); }

bool ConsoleChild::running() {
    if (m_ended) return false;
    pollfd ready{static_cast<int>(m_output), POLLIN, 0};
    // With a timeout of 0, poll never waits. It also reports a closed pipe, and there read_some()
    // answers false and ends the loop.
    while (::poll(&ready, 1, 0) > 0 && read_some()) {
    }
    int status = 0;
    if (::waitpid(static_cast<pid_t>(m_process), &status, WNOHANG) != static_cast<pid_t>(m_process))
        return true;
    // The pid has been reaped and may be given to another process, so from here the destructor
    // must neither signal it nor wait for it.
    m_ended = true;
    // An exit with 3 gives 3; an end by SIGKILL, signal 9, gives 128 + 9 = 137, which is
    // KILLED_EXIT_CODE.
    m_exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    m_signalled = !WIFEXITED(status);
    // What it wrote last; a descendant that kept the pipe open must not hold the test here.
    while (::poll(&ready, 1, 0) > 0 && read_some()) {
    }
    return false;
}

int ConsoleChild::wait() {
    if (m_ended) return m_exit_code;
    // The pipe is emptied before waitpid because a program that fills it blocks in its write and
    // would never end.
    while (read_some()) {
    }
    int status = 0;
    ::waitpid(static_cast<pid_t>(m_process), &status, 0);
    m_ended = true;
    m_exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    m_signalled = !WIFEXITED(status);
    return m_exit_code;
}

}  // namespace vtl::test
