// Shared by the Linux implementations only: an owned file descriptor and the errno-to-exception step.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace vtl::platform::posix {

/// Throws std::system_error for `code` with "{what} {path}" as its text.
[[noreturn]] inline void throw_errno(int code, const std::string& what, const std::filesystem::path& path) {
    throw std::system_error(code, std::generic_category(), what + " " + path.string());
}

/// A file descriptor closed when the object dies; -1 holds nothing.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) noexcept : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return m_fd; }
    int release() noexcept { return std::exchange(m_fd, -1); }
    void reset(int fd = -1) noexcept {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

}  // namespace vtl::platform::posix
