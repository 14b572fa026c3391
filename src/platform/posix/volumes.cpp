// Linux volumes are mounted file systems. Only those backed by a device ("/dev/...") are offered as
// places to install to; pseudo file systems (proc, tmpfs, overlay layers of nothing) are not.
#include "platform/volumes.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>

namespace vtl::platform {
namespace {

[[noreturn]] void _throw_errno(const std::string& what, const std::filesystem::path& path) {
    throw std::system_error(errno, std::generic_category(), what + " " + path.string());
}

// /proc/self/mounts writes blanks and a few other bytes in paths as octal escapes ("\040").
std::string _unescape_mount(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                out += static_cast<char>(std::stoi(digits, nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

}  // namespace

bool drive_letter_paths() noexcept { return false; }

std::uint64_t free_bytes(const std::filesystem::path& path) {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) _throw_errno("cannot measure free space on", path);
    // f_bavail counts the blocks an unprivileged user may still use.
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

std::vector<std::filesystem::path> volume_roots() {
    std::vector<std::filesystem::path> roots{"/"};
    std::set<dev_t> seen;
    struct stat root {};
    if (::stat("/", &root) == 0) seen.insert(root.st_dev);
    std::ifstream mounts("/proc/self/mounts");
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string device, mount_point;
        if (!(fields >> device >> mount_point) || device.rfind("/dev/", 0) != 0) continue;
        const std::filesystem::path path = _unescape_mount(mount_point);
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        if (seen.insert(st.st_dev).second) roots.push_back(path);
    }
    std::sort(roots.begin() + 1, roots.end());
    return roots;
}

std::filesystem::path volume_root(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) _throw_errno("cannot examine", path);
    std::filesystem::path current = std::filesystem::canonical(path);
    const dev_t device = st.st_dev;
    // Climb while the parent is on the same file system; the last folder on it is its mount point.
    for (;;) {
        std::filesystem::path parent = current.parent_path();
        if (parent == current) return current;
        struct stat up {};
        if (::stat(parent.c_str(), &up) != 0) _throw_errno("cannot examine", parent);
        if (up.st_dev != device) return current;
        current = std::move(parent);
    }
}

}  // namespace vtl::platform
