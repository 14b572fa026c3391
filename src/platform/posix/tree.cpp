// Linux implementation of the never-follow tree services. Every step below the starting path works
// relative to an open folder descriptor with O_NOFOLLOW, so a folder swapped for a link while we work
// is still never entered. A mount point is never entered or removed: a bind mount of the same file system
// keeps its device number, so the mount itself is asked (statx: the mount root attribute and mount id).
// Windows' notion of a file in use is modelled with HeldFile's exclusive flock: such a file cannot be
// deleted, and a folder holding one cannot be renamed (EBUSY, a refusal).
#include "platform/tree.h"
#include "platform/posix/unique_fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace vtl::platform {

namespace fs = std::filesystem;

namespace {

using posix::throw_errno;
using posix::UniqueFd;

// Folders nested deeper than this are left alone rather than risk running out of descriptors.
constexpr int MAX_DEPTH = 256;

// Where an entry is mounted: its device, and its mount id where the kernel tells it.
struct Mount {
    dev_t device = 0;
    std::uint64_t id = 0;
    bool has_id = false;
    bool root = false;  // the entry is itself the root of a mount
};

// The mount facts of `name` in `dir_fd` (or of `dir_fd` itself for an empty name), links not followed.
std::optional<Mount> _mount_at(int dir_fd, const char* name) {
    struct statx sx {};
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (*name ? 0 : AT_EMPTY_PATH);
    if (::statx(dir_fd, name, flags, STATX_MNT_ID | STATX_BASIC_STATS, &sx) != 0) return std::nullopt;
    Mount mount;
    mount.device = ::makedev(sx.stx_dev_major, sx.stx_dev_minor);
    mount.has_id = (sx.stx_mask & STATX_MNT_ID) != 0;
    mount.id = sx.stx_mnt_id;
    mount.root =
        (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    return mount;
}

// Whether `name` in `dir_fd` lies on another mount than `top`, or is a mount point itself. An entry whose
// mount cannot be told counts as another.
bool _crosses(int dir_fd, const char* name, const Mount& top) {
    const std::optional<Mount> mount = _mount_at(dir_fd, name);
    if (!mount || mount->root || mount->device != top.device) return true;
    return mount->has_id && top.has_id && mount->id != top.id;
}

int _open_folder_at(int dir_fd, const char* name) {
    return ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The names in an open folder, "." and ".." left out. Empty when it cannot be read.
std::vector<std::string> _names(int dir_fd) {
    std::vector<std::string> names;
    const int own = ::dup(dir_fd);
    if (own < 0) return names;
    DIR* dir = ::fdopendir(own);
    if (dir == nullptr) {
        ::close(own);
        return names;
    }
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// Whether another open file holds an exclusive lock on the regular file `name` in `dir_fd`.
bool _held_at(int dir_fd, const char* name) {
    UniqueFd fd(::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return false;
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) == 0) return false;  // Released when fd closes.
    return errno == EWOULDBLOCK;
}

// Whether any regular file in the folder's tree is held; links are not followed.
bool _tree_held(int dir_fd, int depth) {
    if (depth > MAX_DEPTH) return false;
    for (const std::string& name : _names(dir_fd)) {
        struct stat st {};
        if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(st.st_mode) && _held_at(dir_fd, name.c_str())) return true;
        if (S_ISDIR(st.st_mode)) {
            UniqueFd child(_open_folder_at(dir_fd, name.c_str()));
            if (child.get() >= 0 && _tree_held(child.get(), depth + 1)) return true;
        }
    }
    return false;
}

// Gives the owner write permission, the Linux counterpart of clearing the read-only attribute.
void _make_writable_at(int dir_fd, const char* name) {
    struct stat st {};
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode)) return;
    ::fchmodat(dir_fd, name, (st.st_mode & 07777) | (S_ISDIR(st.st_mode) ? S_IRWXU : S_IWUSR), 0);
}

// Removes one entry; on failure clears the read-only state and tries once more. The folder holding
// the entry is made writable too, but only inside the tree: the caller's own folder is left as it is.
bool _unlink_at(int dir_fd, const char* name, int flags, int depth) {
    if (::unlinkat(dir_fd, name, flags) == 0 || errno == ENOENT) return true;
    _make_writable_at(dir_fd, name);
    struct stat self {};
    if (depth > 0 && ::fstat(dir_fd, &self) == 0) ::fchmod(dir_fd, (self.st_mode & 07777) | S_IRWXU);
    return ::unlinkat(dir_fd, name, flags) == 0 || errno == ENOENT;
}

bool _remove_at(int dir_fd, const char* name, int depth, const Mount& top);

// Removes everything inside an open folder; true when it is empty afterwards.
bool _clear(int dir_fd, int depth, const Mount& top) {
    bool all = true;
    for (const std::string& name : _names(dir_fd)) all = _remove_at(dir_fd, name.c_str(), depth, top) && all;
    return all;
}

bool _remove_at(int dir_fd, const char* name, int depth, const Mount& top) {
    struct stat st {};
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    // What another file system holds is never ours to delete, and neither is the mount point.
    if (!S_ISLNK(st.st_mode) && _crosses(dir_fd, name, top)) return false;
    if (S_ISDIR(st.st_mode)) {
        if (depth >= MAX_DEPTH) return false;
        int child = _open_folder_at(dir_fd, name);
        if (child < 0 && errno == EACCES) {
            _make_writable_at(dir_fd, name);
            child = _open_folder_at(dir_fd, name);
        }
        if (child < 0) return false;
        UniqueFd folder(child);
        // The folder opened is checked again: it may have been swapped since it was examined.
        if (_crosses(folder.get(), "", top)) return false;
        if (!_clear(folder.get(), depth + 1, top)) return false;
        return _unlink_at(dir_fd, name, AT_REMOVEDIR, depth);
    }
    if (S_ISREG(st.st_mode) && _held_at(dir_fd, name)) return false;
    return _unlink_at(dir_fd, name, 0, depth);  // Links, files and anything else go as one entry.
}

}  // namespace

bool is_link_or_junction(const fs::path& path) noexcept {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

void remove_link(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) throw_errno(errno, "cannot inspect", path);
    if (!S_ISLNK(st.st_mode)) throw_errno(EINVAL, "not a link:", path);
    if (::unlink(path.c_str()) != 0) throw_errno(errno, "cannot remove link", path);
}

void rename_entry(const fs::path& from, const fs::path& to) {
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) throw_errno(errno, "cannot rename", from);
    if (S_ISDIR(st.st_mode)) {
        UniqueFd folder(::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder.get() >= 0 && _tree_held(folder.get(), 0))
            throw_errno(EBUSY, "a file is in use inside", from);
    }
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    if (errno != EINVAL && errno != ENOSYS) throw_errno(errno, "cannot rename", from);
    // The file system cannot refuse a replace by itself; look first instead.
    struct stat existing {};
    if (::lstat(to.c_str(), &existing) == 0) throw_errno(EEXIST, "already exists:", to);
    if (::rename(from.c_str(), to.c_str()) != 0) throw_errno(errno, "cannot rename", from);
}

bool remove_tree(const fs::path& path) noexcept {
    try {
        fs::path target = path;
        if (!target.has_filename()) target = target.parent_path();  // "a/b/" names the folder b
        const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
        UniqueFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.get() < 0) {
            struct stat st {};
            return ::lstat(target.c_str(), &st) != 0 && errno == ENOENT;
        }
        const std::optional<Mount> top = _mount_at(dir.get(), "");
        if (!top) return false;
        return _remove_at(dir.get(), target.filename().c_str(), 0, *top);
    } catch (...) {
        return false;
    }
}

bool is_mount_root(const fs::path& path) noexcept {
    const std::optional<Mount> mount = _mount_at(AT_FDCWD, path.c_str());
    if (!mount) return false;
    if (mount->root) return true;
    // A kernel that does not tell: a root whose parent lies on another device.
    struct stat self {
    }, parent{};
    if (::lstat(path.c_str(), &self) != 0 || !S_ISDIR(self.st_mode)) return false;
    const fs::path up = path / "..";
    if (::stat(up.c_str(), &parent) != 0) return false;
    return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

bool remove_inside(const fs::path& root, std::string_view relative, Inside what) noexcept {
    try {
        const std::vector<std::string_view> parts = detail::plain_parts(relative);
        if (parts.empty()) return false;
        UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (dir.get() < 0) return errno == ENOENT;
        const std::optional<Mount> top = _mount_at(dir.get(), "");
        if (!top) return false;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            const std::string name(parts[i]);
            struct stat st {};
            if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
            if (!S_ISDIR(st.st_mode) || _crosses(dir.get(), name.c_str(), *top)) return false;
            UniqueFd child(_open_folder_at(dir.get(), name.c_str()));
            if (child.get() < 0) return errno == ENOENT;
            if (_crosses(child.get(), "", *top)) return false;
            dir = std::move(child);
        }
        const std::string name(parts.back());
        struct stat st {};
        if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
        if (S_ISDIR(st.st_mode)) {
            if (what == Inside::File) return false;
            if (what == Inside::EmptyFolder) {
                if (_crosses(dir.get(), name.c_str(), *top)) return false;
                return ::unlinkat(dir.get(), name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
            }
        } else if (what == Inside::EmptyFolder) {
            return false;
        }
        // Entries directly in `root` count as the top of the walk: `root` itself keeps its mode.
        return _remove_at(dir.get(), name.c_str(), static_cast<int>(parts.size() - 1), *top);
    } catch (...) {
        return false;
    }
}

}  // namespace vtl::platform
