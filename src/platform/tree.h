// Folder trees that must never be followed out of: link and junction detection, removal of a link
// alone, a folder rename within one volume, and a recursive delete that never follows links.
// Safe to call from any thread.
#pragma once

#include <filesystem>
#include <functional>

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
/// included, is removed as a link and never entered. A file or folder whose removal fails gets its
/// read-only attribute cleared and is tried once more; what still cannot be deleted stays, and so do the
/// folders above it. A file that a HeldFile holds cannot be deleted, as on Windows a file open without
/// delete sharing cannot. Never throws; true when nothing is left at `path`.
bool remove_tree(const std::filesystem::path& path) noexcept;

namespace detail {

/// Called with each folder the walk has opened and listed, before anything inside it goes.
using TreeWalkWatcher = std::function<void(const std::filesystem::path&)>;

/// remove_tree, calling `watcher` at each folder it has listed. Windows build only: its tests swap a folder
/// while the walk holds it.
bool remove_tree_watched(const std::filesystem::path& path, const TreeWalkWatcher& watcher) noexcept;

}  // namespace detail

}  // namespace vtl::platform
