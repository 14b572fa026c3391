// A file system mounted for the length of a test (Linux; needs the right to mount, as root has): a bind
// mount of a folder, or a small tmpfs standing for a disk of its own. Unmounted when the object dies, so
// declare it after the TempDir that holds it.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace vtl::test {

class MountPoint {
public:
    /// Binds the folder `from` at the existing folder `at`.
    static MountPoint bind(const std::filesystem::path& from, const std::filesystem::path& at) {
        return MountPoint(from.string(), at, nullptr, MS_BIND, "");
    }
    /// Mounts a tmpfs of `size` (as mount(8) writes it, "1m") at the existing folder `at`.
    static MountPoint tmpfs(const std::filesystem::path& at, const std::string& size = "1m") {
        return MountPoint("tmpfs", at, "tmpfs", 0, "size=" + size);
    }

    MountPoint(MountPoint&& other) noexcept : m_at(std::move(other.m_at)), m_error(std::move(other.m_error)) {
        other.m_at.clear();
    }
    MountPoint(const MountPoint&) = delete;
    MountPoint& operator=(const MountPoint&) = delete;
    ~MountPoint() {
        if (!m_at.empty()) ::umount2(m_at.c_str(), MNT_DETACH);
    }

    /// Empty when mounted; else why not (for GTEST_SKIP).
    const std::string& error() const noexcept { return m_error; }

private:
    MountPoint(const std::string& source, const std::filesystem::path& at, const char* type,
               unsigned long flags, const std::string& data) {
        if (::mount(source.c_str(), at.c_str(), type, flags, data.empty() ? nullptr : data.c_str()) == 0)
            m_at = at;
        else
            m_error = "cannot mount here: " + std::string(std::strerror(errno));
    }

    std::filesystem::path m_at;
    std::string m_error;
};

}  // namespace vtl::test
