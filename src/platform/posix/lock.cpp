// Linux locks: flock on a lock file, and for the launcher's guard a Unix socket beside the lock file
// through which a later start asks for the window. The socket is made only by the guard's holder, in
// the user's own data folder, and is readable and writable by that user alone.
#include "platform/lock.h"
#include "platform/posix/unique_fd.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

namespace vtl::platform {

namespace fs = std::filesystem;

namespace {

using posix::throw_errno;
using posix::UniqueFd;

// How long a later start waits for a holder that has the lock but has not opened its channel yet.
constexpr auto ASK_PATIENCE = std::chrono::seconds(5);
constexpr auto ASK_RETRY = std::chrono::milliseconds(50);

UniqueFd _open_lock_file(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) throw_errno(errno, "cannot open the lock file", path);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw_errno(errno, "cannot examine the lock file", path);
    if (!S_ISREG(st.st_mode)) throw_errno(EINVAL, "not a lock file:", path);
    return fd;
}

// Takes the lock; false when another holder has it and `wait` is false.
bool _lock(int fd, bool wait, const fs::path& path) {
    for (;;) {
        if (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) return true;
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK && !wait) return false;
        throw_errno(errno, "cannot lock", path);
    }
}

fs::path _socket_path(const fs::path& lock_file) {
    fs::path socket = lock_file;
    socket.replace_extension(".sock");
    return socket;
}

// The socket address for `path`; absent when the path is too long for one.
std::optional<sockaddr_un> _address(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.size() >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

}  // namespace

std::optional<FileLock> FileLock::try_acquire(const fs::path& path) {
    UniqueFd fd = _open_lock_file(path);
    if (!_lock(fd.get(), false, path)) return std::nullopt;
    return FileLock(fd.release());
}

FileLock FileLock::acquire(const fs::path& path) {
    UniqueFd fd = _open_lock_file(path);
    _lock(fd.get(), true, path);
    return FileLock(fd.release());
}

FileLock::FileLock(FileLock&& other) noexcept : m_handle(std::exchange(other.m_handle, -1)) {}

FileLock::~FileLock() {
    if (m_handle >= 0) ::close(static_cast<int>(m_handle));
}

// The listening socket, owned by the serving thread and the guard together; the guard shuts it down
// when it goes, which ends the thread's accept.
struct Channel {
    UniqueFd fd;
};

struct InstanceGuard::State {
    std::optional<FileLock> lock;
    fs::path socket_path;
    std::shared_ptr<Channel> channel;
};

std::optional<InstanceGuard> InstanceGuard::claim(const fs::path& lock_file) {
    std::optional<FileLock> lock = FileLock::try_acquire(lock_file);
    if (!lock) return std::nullopt;
    auto state = std::make_shared<State>();
    state->lock.emplace(std::move(*lock));
    state->socket_path = _socket_path(lock_file);
    return InstanceGuard(std::move(state));
}

void InstanceGuard::serve(std::function<void()> on_request) {
    const fs::path& path = m_state->socket_path;
    const auto address = _address(path);
    if (!address) throw_errno(ENAMETOOLONG, "no socket can be made at", path);
    auto channel = std::make_shared<Channel>();
    channel->fd.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (channel->fd.get() < 0) throw_errno(errno, "cannot make a socket for", path);
    // A socket left there is a former holder's: the lock says no one serves it now.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw_errno(errno, "cannot remove", path);
    const mode_t mask = ::umask(0177);
    const int bound =
        ::bind(channel->fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
    const int bind_error = errno;
    ::umask(mask);
    if (bound != 0) throw_errno(bind_error, "cannot bind", path);
    if (::listen(channel->fd.get(), 8) != 0) throw_errno(errno, "cannot listen on", path);
    m_state->channel = channel;
    std::thread([channel, on_request = std::move(on_request)] {
        for (;;) {
            UniqueFd peer(::accept4(channel->fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (peer.get() < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;  // Shut down by the guard.
            }
            char byte = 0;
            while (::read(peer.get(), &byte, 1) < 0 && errno == EINTR) {
            }
            try {
                on_request();
            } catch (...) {
                // A window that cannot be raised is no reason to stop serving.
            }
        }
    }).detach();
}

InstanceGuard::InstanceGuard(InstanceGuard&& other) noexcept : m_state(std::move(other.m_state)) {}

InstanceGuard::~InstanceGuard() {
    if (!m_state || !m_state->channel) return;
    ::shutdown(m_state->channel->fd.get(), SHUT_RDWR);
    ::unlink(m_state->socket_path.c_str());
}

bool ask_for_window(const fs::path& lock_file) noexcept {
    try {
        const auto address = _address(_socket_path(lock_file));
        if (!address) return false;
        const auto deadline = std::chrono::steady_clock::now() + ASK_PATIENCE;
        for (;;) {
            UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            if (fd.get() < 0) return false;
            if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
                const char byte = 'w';
                return ::send(fd.get(), &byte, 1, MSG_NOSIGNAL) == 1;
            }
            if (errno != ENOENT && errno != ECONNREFUSED && errno != EAGAIN) return false;
            // No holder at all (it has just ended): no one to ask.
            if (FileLock::try_acquire(lock_file)) return false;
            // The holder took the lock a moment ago and is opening its channel.
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(ASK_RETRY);
        }
    } catch (...) {
        return false;
    }
}

}  // namespace vtl::platform
