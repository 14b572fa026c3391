// The Linux build's child processes: started with posix_spawn, ended with signals.
#include "support/child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <thread>

// The environment of the test process itself; it goes to posix_spawnp unchanged, so a child sees
// the same variables, PATH included.
extern char** environ;

namespace vtl::test {
namespace {

using namespace std::chrono_literals;

// Port and address are stored in network byte order, hence htons and htonl. Port 0 is a valid
// input: free_port uses it to have the kernel choose.
sockaddr_in _loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Owns one TCP descriptor and closes it on scope exit, also when the functions below throw.
// Copying is deleted because two owners would close the same descriptor number twice.
class Socket {
public:
    // SOCK_CLOEXEC keeps the socket out of programs the test spawns; a child holding a copy would
    // keep the connection open after the test closed its own.
    Socket() : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        if (m_fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { ::close(m_fd); }
    int fd() const noexcept { return m_fd; }

private:
    int m_fd;
};

}  // namespace

std::string host_path(const std::filesystem::path& path) { return std::filesystem::absolute(path).string(); }

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& log) {
    std::vector<char*> args;
    // The pointers refer to the strings in argv, which outlive the spawn call; nothing is copied.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = log.empty() ? "/dev/null" : log.string();
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // The file actions run in the order added: descriptor 1 must be open on the log before it is
    // duplicated to 2. Both streams then share one append-mode description, so their output lands
    // in the log in the order written.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The error number is the return value, not errno. A program name without a slash is looked up
    // in PATH.
    const int rc = posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot start " + argv.at(0));
}

ChildProcess::~ChildProcess() {
    if (running()) {
        ::kill(m_pid, SIGTERM);
        // wait also gives -1 for a program that SIGTERM killed, so m_ended tells that case from
        // one still running. Signalling after the child was reaped could hit an unrelated process
        // that got the same pid.
        if (wait(2s) == -1 && !m_ended) ::kill(m_pid, SIGKILL);
    }
    // Reached after SIGKILL; blocks until the child is reaped, so no zombie stays behind.
    if (!m_ended) ::waitpid(m_pid, &m_status, 0);
}

bool ChildProcess::running() {
    if (m_ended) return false;
    // WNOHANG makes this a poll: 0 means still running. The call that returns the pid also reaps
    // the child and fills m_status, which is why m_ended has to remember it.
    if (::waitpid(m_pid, &m_status, WNOHANG) == m_pid) m_ended = true;
    return !m_ended;
}

int ChildProcess::wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    // The exit code is meaningful only for a normal exit; after a signal WIFEXITED is false and
    // the result is -1.
    if (!m_ended || !WIFEXITED(m_status)) return -1;
    return WEXITSTATUS(m_status);
}

std::uint16_t free_port() {
    Socket s;
    sockaddr_in address = _loopback(0);
    if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::system_error(errno, std::generic_category(), "bind");
    socklen_t length = sizeof address;
    ::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&address), &length);
    // The kernel's choice is known only after bind, through getsockname. The port is released
    // again when s closes on return, so another process can take it before the caller does.
    return ntohs(address.sin_port);
}

bool accepts_connections(std::uint16_t port) {
    Socket s;
    const sockaddr_in address = _loopback(port);
    return ::connect(s.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

std::string send_and_read(std::uint16_t port, const std::string& request, std::chrono::milliseconds limit) {
    Socket s;
    const sockaddr_in address = _loopback(port);
    if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("nothing accepts connections on port " + std::to_string(port));
    for (std::size_t sent = 0; sent < request.size();) {
        // send may take only part of the request, so the loop goes on from what was accepted.
        // Without MSG_NOSIGNAL, a server that has closed its end would raise SIGPIPE and end the
        // test process.
        const ssize_t n = ::send(s.fd(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            throw std::runtime_error("the server on port " + std::to_string(port) + " took no request");
        sent += static_cast<std::size_t>(n);
    }
    // One deadline covers the whole answer, not each block: with a limit of 60 s and 45 s used up,
    // the next poll waits at most 15000 ms.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string answer;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{s.fd(), POLLIN, 0};
        // The check for time left comes first because a negative timeout makes poll wait without
        // end.
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) == 0)
            throw std::runtime_error("the server on port " + std::to_string(port) +
                                     " did not finish its answer");
        char block[4096];
        const ssize_t n = ::recv(s.fd(), block, sizeof block, 0);
        // Only the server closing the connection ends the answer, so a server that keeps it open
        // runs into the limit.
        if (n == 0) return answer;
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("the server on port " + std::to_string(port) + " broke off its answer");
        }
        answer.append(block, static_cast<std::size_t>(n));
    }
}

}  // namespace vtl::test
