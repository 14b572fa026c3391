// Folder trees that must never be followed out of: link and junction detection, removal of a link
// alone, a folder rename within one volume, and deletes that never follow a link and never cross into
// another file system (a mount point, a bind mount, a mounted volume). Safe to call from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

namespace vtl::platform {

/// True when `path` itself is a symbolic link (to a file or a folder, dangling or not) or a directory
/// junction (any mount-point reparse point on Windows). Never throws; false when `path` is missing.
bool is_link_or_junction(const std::filesystem::path& path) noexcept;

/// Removes the link at `path` and never what it points at: as a folder entry when it stands for a
/// folder (a junction or a folder symlink on Windows), else as a file. Throws std::system_error, with
/// std::errc::invalid_argument when `path` is not a link.
void remove_link(const std::filesystem::path& path);

/// Renames a file, folder or link within one volume in one step; never replaces an existing `to`
/// (std::errc::file_exists). Windows refuses to rename a folder while a file inside it is open; that
/// refusal throws with a code for which is_refusal() is true. On Linux the same refusal (EBUSY) is
/// given when any file in the folder's tree (links not followed) is held by a HeldFile. Other failures
/// throw std::system_error with their own code.
void rename_entry(const std::filesystem::path& from, const std::filesystem::path& to);

/// Deletes `path` and everything below it without ever following a link: a link met anywhere, `path`
/// included, is removed as a link and never entered. A mount point met anywhere, `path` included, stays
/// with everything it holds (on Windows a mounted volume is a junction and goes as a link). A file or folder
/// whose removal fails gets its read-only attribute cleared and is tried once more; what still cannot be
/// deleted stays, and so do the folders above it. A file that a HeldFile holds cannot be deleted, as on
/// Windows a file open without delete sharing cannot. Never throws; true when nothing is left at `path`.
bool remove_tree(const std::filesystem::path& path) noexcept;

/// True when `path` itself is the root of a file system or volume: a drive root, a mount point, a bind
/// mount. Never throws; false when it cannot be told or `path` is missing.
bool is_mount_root(const std::filesystem::path& path) noexcept;

/// What remove_inside() may delete at the place it is given.
enum class Inside {
    File,         // a file or a link; a folder stays
    Tree,         // a file, a link, or a folder with everything below it
    EmptyFolder,  // a folder that is empty; anything else stays
};

/// Deletes the entry `relative` ("/"-separated plain names, never "." or "..") inside the folder `root`,
/// as `what` allows. Each folder on the way is opened as itself below `root` (`root` itself must not be a
/// link): a link or a mount point on the way stops the delete, and a tree is deleted as remove_tree()
/// does, never leaving `root`'s file system. Never throws; true when nothing is left at that place.
bool remove_inside(const std::filesystem::path& root, std::string_view relative, Inside what) noexcept;

namespace detail {

/// The "/"-separated parts of `relative`; empty when any part is empty, "." or "..", or holds a "\\".
inline std::vector<std::string_view> plain_parts(std::string_view relative) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t slash = relative.find('/', start);
        const std::string_view part =
            relative.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (part.empty() || part == "." || part == ".." || part.find('\\') != std::string_view::npos ||
            part.find(':') != std::string_view::npos || part.find('\0') != std::string_view::npos)
            return {};
        parts.push_back(part);
        if (slash == std::string_view::npos) return parts;
        start = slash + 1;
    }
}

/// Called with each folder the walk has opened and listed, before anything inside it goes.
using TreeWalkWatcher = std::function<void(const std::filesystem::path&)>;

/// remove_tree, calling `watcher` at each folder it has listed. Windows build only: its tests swap a folder
/// while the walk holds it.
bool remove_tree_watched(const std::filesystem::path& path, const TreeWalkWatcher& watcher) noexcept;

}  // namespace detail

}  // namespace vtl::platform
