// The shell's known folders of the current user (FOLDERID_Desktop, FOLDERID_Documents, ...): where the
// shell itself puts them, a folder the user or a backup tool moved included. Not checked, never created.
#pragma once

#include "platform/win/text.h"

#include <shlobj.h>

#include <filesystem>
#include <optional>
#include <string>

namespace vtl::platform::win {

/// The known folder `id` of the current user; absent when the shell has none.
inline std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    const HRESULT hr = ::SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path);
    std::optional<std::filesystem::path> out;
    if (SUCCEEDED(hr) && path && *path) out = std::filesystem::path(std::wstring(path));
    ::CoTaskMemFree(path);
    return out;
}

}  // namespace vtl::platform::win
