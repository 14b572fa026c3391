// Links, folder renames and recursive deletes on the Win32 API. std::filesystem in this C++ library
// recognises neither symbolic links nor junctions on Windows, and its remove_all walks into them, so
// every step here opens the entry itself (FILE_FLAG_OPEN_REPARSE_POINT), reads its reparse tag from
// that handle and never enters a link.
#include "platform/tree.h"

#include "platform/fs.h"
#include "platform/win/text.h"

#include <cstddef>
#include <cwchar>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace vtl::platform {

namespace fs = std::filesystem;

namespace {

using detail::TreeWalkWatcher;
using win::long_path;
using win::UniqueHandle;

// An entry opened as itself, with what it is.
struct Opened {
    UniqueHandle handle;
    DWORD attributes = 0;
    DWORD tag = 0;
};

// Name-surrogate reparse points are links (symbolic links, junctions); others (cloud placeholders,
// deduplicated files) are ordinary files and folders to their users.
bool _is_link(const Opened& entry) {
    return (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(entry.tag);
}

bool _is_folder(const Opened& entry) {
    return (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) && !_is_link(entry);
}

// "C:\Games\Foo\" names the folder Foo: the trailing separator goes, so the entry examined is Foo itself
// and not what a junction at Foo leads to. A drive root keeps its separator.
fs::path _without_trailing_separator(fs::path path) {
    while (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
    return path;
}

// Opens `path` itself, never what a link there leads to, and reads its attributes and reparse tag from
// the handle. Without FILE_SHARE_DELETE in the share mode (the default) nobody can rename, delete or
// replace the entry while the handle is open, so a folder being walked cannot be swapped for a junction.
// `access` adds to reading the attributes. Empty when it cannot be opened; GetLastError() then tells why.
std::optional<Opened> _open(const std::wstring& path, DWORD access,
                            DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE) {
    Opened entry;
    entry.handle.reset(::CreateFileW(path.c_str(), access | FILE_READ_ATTRIBUTES | SYNCHRONIZE, share,
                                     nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!entry.handle) return std::nullopt;
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (::GetFileInformationByHandleEx(entry.handle.get(), FileAttributeTagInfo, &info, sizeof info)) {
        entry.attributes = info.FileAttributes;
        entry.tag = info.ReparseTag;
        return entry;
    }
    // A file system that cannot give the tag: attributes alone, and any reparse point counts as a link.
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(entry.handle.get(), FileBasicInfo, &basic, sizeof basic))
        return std::nullopt;
    entry.attributes = basic.FileAttributes;
    entry.tag = IO_REPARSE_TAG_MOUNT_POINT;
    return entry;
}

bool _missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// The names in the open folder, "." and ".." left out; all read before anything is deleted.
std::vector<std::wstring> _names(HANDLE folder) {
    std::vector<std::wstring> names;
    std::vector<std::byte> buffer(64 * 1024);
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    while (::GetFileInformationByHandleEx(folder, kind, buffer.data(), static_cast<DWORD>(buffer.size()))) {
        kind = FileIdBothDirectoryInfo;
        for (std::size_t at = 0;;) {
            const auto* item = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + at);
            std::wstring name(item->FileName, item->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") names.push_back(std::move(name));
            if (item->NextEntryOffset == 0) break;
            at += item->NextEntryOffset;
        }
    }
    return names;
}

// Marks the open entry for deletion. With POSIX semantics its name goes when our handle closes, even
// while Explorer, the indexer or a virus scanner still holds the file open, so its folder can go right
// after; the old disposition leaves such a file "delete pending" and its folder not empty until the
// last handle closes. File systems and systems without it (FAT, Windows before 10 1709) get the old
// disposition, a read-only entry having that attribute cleared through the same handle first.
bool _delete(const Opened& entry) {
    FILE_DISPOSITION_INFO_EX posix{FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                                   FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE};
    // FileDispositionInfoEx (21); MinGW's header hides the name behind an unusual version test.
    constexpr auto DISPOSITION_INFO_EX = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
    if (::SetFileInformationByHandle(entry.handle.get(), DISPOSITION_INFO_EX, &posix, sizeof posix))
        return true;
    FILE_DISPOSITION_INFO dispose{TRUE};
    if (::SetFileInformationByHandle(entry.handle.get(), FileDispositionInfo, &dispose, sizeof dispose))
        return true;
    if (!(entry.attributes & FILE_ATTRIBUTE_READONLY)) return false;
    FILE_BASIC_INFO basic{};  // Times left zero: unchanged.
    basic.FileAttributes = entry.attributes & ~FILE_ATTRIBUTE_READONLY;
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!::SetFileInformationByHandle(entry.handle.get(), FileBasicInfo, &basic, sizeof basic)) return false;
    return ::SetFileInformationByHandle(entry.handle.get(), FileDispositionInfo, &dispose, sizeof dispose) !=
           FALSE;
}

// Opens an entry to delete it. A program that has just opened it without letting others delete (an
// indexer or a virus scanner looking at a new file) lets go within moments: a sharing violation is tried
// again a few times, over about a third of a second in all.
std::optional<Opened> _open_to_delete(const std::wstring& path) {
    for (int attempt = 0;; ++attempt) {
        std::optional<Opened> entry = _open(path, DELETE | FILE_WRITE_ATTRIBUTES | FILE_LIST_DIRECTORY);
        const DWORD code = ::GetLastError();
        if (entry || code != ERROR_SHARING_VIOLATION || attempt == 4) {
            ::SetLastError(code);
            return entry;
        }
        ::Sleep(20u << attempt);
    }
}

// Deletes the entry at `path` and, for a folder, everything below it; false when anything stays. Each
// folder stays open, undeletable by others, while its contents go, so every folder on the way from the
// start down to the entry being opened is pinned: a name inside can only be replaced by a new entry,
// and that one is opened as itself and seen for what it is.
bool _remove(const std::wstring& path, const TreeWalkWatcher& watcher) {
    std::optional<Opened> entry = _open_to_delete(path);
    if (!entry) return _missing(::GetLastError());
    if (_is_folder(*entry)) {
        const std::vector<std::wstring> names = _names(entry->handle.get());
        if (watcher) watcher(fs::path(path));
        bool all_gone = true;
        for (const std::wstring& name : names) all_gone = _remove(path + L"\\" + name, watcher) && all_gone;
        if (!all_gone) return false;
    }
    // A link to a folder is a folder entry of its own; deleting it leaves the target untouched.
    return _delete(*entry);
}

// The attributes and reparse tag of `path` itself; empty when it is missing or cannot be opened.
std::optional<Opened> _examine(const fs::path& path) {
    // Only looking: others may go on doing anything with it meanwhile.
    return _open(long_path(_without_trailing_separator(path)), 0,
                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
}

}  // namespace

bool is_link_or_junction(const fs::path& path) noexcept {
    try {
        const std::optional<Opened> entry = _examine(path);
        return entry && _is_link(*entry);
    } catch (...) {
        return false;
    }
}

void remove_link(const fs::path& path) {
    std::optional<Opened> entry = _open(long_path(_without_trailing_separator(path)), DELETE);
    if (!entry) win::throw_last_error("cannot remove", path);
    if (!_is_link(*entry))
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                "not a link: " + win::utf8_path(path));
    FILE_DISPOSITION_INFO dispose{TRUE};
    if (!::SetFileInformationByHandle(entry->handle.get(), FileDispositionInfo, &dispose, sizeof dispose))
        win::throw_last_error("cannot remove", path);
}

void rename_entry(const fs::path& from, const fs::path& to) {
    // Without MOVEFILE_REPLACE_EXISTING an existing `to` is refused; MOVEFILE_COPY_ALLOWED is left out,
    // so a move to another volume fails instead of copying.
    if (!::MoveFileExW(long_path(_without_trailing_separator(from)).c_str(),
                       long_path(_without_trailing_separator(to)).c_str(), MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)
            throw std::system_error(std::make_error_code(std::errc::file_exists),
                                    "cannot rename over " + win::utf8_path(to));
        win::throw_code(code, "cannot rename", from);
    }
}

bool remove_tree(const fs::path& path) noexcept { return detail::remove_tree_watched(path, {}); }

bool is_mount_root(const fs::path& path) noexcept {
    try {
        const fs::path own = _without_trailing_separator(fs::absolute(path));
        std::wstring volume(32768, L'\0');
        if (!::GetVolumePathNameW(win::wide_path(own).c_str(), volume.data(),
                                  static_cast<DWORD>(volume.size())))
            return false;
        volume.resize(std::wcslen(volume.c_str()));
        std::wstring mine = win::wide_path(own);
        if (!mine.empty() && mine.back() != L'\\') mine.push_back(L'\\');
        return ::CompareStringOrdinal(volume.c_str(), -1, mine.c_str(), -1, TRUE) == CSTR_EQUAL;
    } catch (...) {
        return false;
    }
}

bool remove_inside(const fs::path& root, std::string_view relative, Inside what) noexcept {
    try {
        const std::vector<std::string_view> parts = detail::plain_parts(relative);
        if (parts.empty()) return false;
        // Every folder on the way stays open without delete sharing, so none of them can be renamed or
        // swapped for a junction until the delete is done.
        std::vector<Opened> held;
        std::wstring path = long_path(_without_trailing_separator(root));
        for (std::size_t i = 0; i < parts.size(); ++i) {
            std::optional<Opened> folder = _open(path, FILE_LIST_DIRECTORY);
            if (!folder) return _missing(::GetLastError());
            if (!_is_folder(*folder)) return false;
            held.push_back(std::move(*folder));
            path += L"\\" + win::widen(parts[i]);
        }
        std::optional<Opened> entry = _open(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
        if (!entry) return _missing(::GetLastError());
        const bool folder = _is_folder(*entry);
        entry.reset();
        if (what == Inside::File && folder) return false;
        if (what == Inside::EmptyFolder) {
            if (!folder) return false;
            std::optional<Opened> empty = _open(path, DELETE | FILE_WRITE_ATTRIBUTES | FILE_LIST_DIRECTORY);
            if (!empty) return _missing(::GetLastError());
            return _is_folder(*empty) && _names(empty->handle.get()).empty() && _delete(*empty);
        }
        return _remove(path, {});
    } catch (...) {
        return false;
    }
}

namespace detail {

bool remove_tree_watched(const fs::path& path, const TreeWalkWatcher& watcher) noexcept {
    try {
        return _remove(long_path(_without_trailing_separator(path)), watcher);
    } catch (...) {
        return false;
    }
}

}  // namespace detail

}  // namespace vtl::platform
