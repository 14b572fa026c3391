// Links, folder renames and recursive deletes on the Win32 API. std::filesystem in this C++ library
// recognises neither symbolic links nor junctions on Windows, and its remove_all walks into them, so
// every step here looks at FILE_ATTRIBUTE_REPARSE_POINT itself and never enters such an entry.
#include "platform/tree.h"

#include "platform/fs.h"
#include "platform/win/text.h"

#include <system_error>
#include <vector>

namespace vtl::platform {

namespace fs = std::filesystem;

namespace {

using win::wide_path;

// Name-surrogate reparse points are links (symbolic links, junctions); others (cloud placeholders,
// deduplicated files) are ordinary files and folders to their users.
bool _is_link(DWORD attributes, DWORD reparse_tag) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(reparse_tag);
}

bool _remove_one(const std::wstring& path, DWORD attributes) {
    const auto attempt = [&] {
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(path.c_str()) != FALSE
                                                       : ::DeleteFileW(path.c_str()) != FALSE;
    };
    if (attempt()) return true;
    if (!(attributes & FILE_ATTRIBUTE_READONLY)) return false;
    ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    return attempt();
}

// Removes the contents of the folder `dir`, then the folder; false when anything stays.
bool _remove_below(const std::wstring& dir) {
    bool all_gone = true;
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileExW((dir + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                       nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring child = dir + L"\\" + name;
            const bool link = _is_link(found.dwFileAttributes, found.dwReserved0);
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !link) {
                all_gone = _remove_below(child) && all_gone;
            } else {
                // A link to a folder is a folder entry and goes with RemoveDirectoryW, the target untouched.
                all_gone = _remove_one(child, found.dwFileAttributes) && all_gone;
            }
        } while (::FindNextFileW(search, &found));
        ::FindClose(search);
    }
    if (!all_gone) return false;
    return _remove_one(dir, ::GetFileAttributesW(dir.c_str()));
}

// The attributes and reparse tag of `path` itself; false when it is missing.
bool _examine(const std::wstring& path, DWORD& attributes, DWORD& tag) {
    WIN32_FIND_DATAW found{};
    HANDLE search =
        ::FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        // A drive root or a name FindFirstFile cannot take: attributes alone, no reparse tag.
        attributes = ::GetFileAttributesW(path.c_str());
        tag = 0;
        return attributes != INVALID_FILE_ATTRIBUTES;
    }
    ::FindClose(search);
    attributes = found.dwFileAttributes;
    tag = found.dwReserved0;
    return true;
}

}  // namespace

bool is_link_or_junction(const fs::path& path) noexcept {
    try {
        DWORD attributes = 0, tag = 0;
        return _examine(wide_path(path), attributes, tag) && _is_link(attributes, tag);
    } catch (...) {
        return false;
    }
}

void remove_link(const fs::path& path) {
    const std::wstring wide = wide_path(path);
    DWORD attributes = 0, tag = 0;
    if (!_examine(wide, attributes, tag)) win::throw_last_error("cannot remove", path);
    if (!_is_link(attributes, tag))
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                "not a link: " + win::utf8_path(path));
    const BOOL ok = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(wide.c_str())
                                                            : ::DeleteFileW(wide.c_str());
    if (!ok) win::throw_last_error("cannot remove", path);
}

void rename_entry(const fs::path& from, const fs::path& to) {
    // Without MOVEFILE_REPLACE_EXISTING an existing `to` is refused; MOVEFILE_COPY_ALLOWED is left out,
    // so a move to another volume fails instead of copying.
    if (!::MoveFileExW(wide_path(from).c_str(), wide_path(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)
            throw std::system_error(std::make_error_code(std::errc::file_exists),
                                    "cannot rename over " + win::utf8_path(to));
        win::throw_code(code, "cannot rename", from);
    }
}

bool remove_tree(const fs::path& path) noexcept {
    try {
        const std::wstring wide = wide_path(path);
        DWORD attributes = 0, tag = 0;
        if (!_examine(wide, attributes, tag)) return true;
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !_is_link(attributes, tag)) return _remove_below(wide);
        return _remove_one(wide, attributes);
    } catch (...) {
        return false;
    }
}

}  // namespace vtl::platform
