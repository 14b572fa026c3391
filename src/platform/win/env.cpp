// Windows environment and folders. Values are read from the process environment block in UTF-16 and
// handed on as UTF-8; the well-known folders come from the shell when the environment does not say.
#include "platform/env.h"

#include "platform/win/known_folder.h"
#include "platform/win/text.h"

#include <system_error>
#include <vector>

namespace vtl::platform {

std::optional<std::string> environment(std::string_view name) {
    const std::wstring wide_name = win::widen(name);
    ::SetLastError(ERROR_SUCCESS);
    DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (n == 0) {
        // Zero is both "not set" and "set to the empty string".
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    for (;;) {
        std::wstring value(n, L'\0');
        const DWORD got = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), n);
        if (got == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (got < n) {
            value.resize(got);
            return win::narrow(value);
        }
        n = got;  // Grew in between; try again with the new size.
    }
}

std::optional<std::string> non_empty_environment(std::string_view name) {
    auto value = environment(name);
    if (value && value->empty()) return std::nullopt;
    return value;
}

std::filesystem::path home_dir() {
    if (auto profile = non_empty_environment("USERPROFILE"))
        return std::filesystem::path(win::widen(*profile));
    if (auto profile = win::known_folder(FOLDERID_Profile)) return *profile;
    throw std::system_error(ERROR_PATH_NOT_FOUND, std::system_category(), "no home folder");
}

std::filesystem::path documents_dir() {
    if (auto documents = win::known_folder(FOLDERID_Documents)) return *documents;
    return home_dir() / "Documents";
}

std::optional<std::filesystem::path> local_app_data() {
    // Only the variable: without it the caller falls back to the profile folder, as on Linux.
    if (auto local = non_empty_environment("LOCALAPPDATA")) return std::filesystem::path(win::widen(*local));
    return std::nullopt;
}

std::filesystem::path default_program_files() { return L"C:\\Program Files"; }

std::optional<std::filesystem::path> executable_path() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::nullopt;
        if (n < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), n));
        if (buffer.size() >= 32768) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

void set_environment(std::string_view name, std::string_view value) {
    if (!::SetEnvironmentVariableW(win::widen(name).c_str(), win::widen(value).c_str()))
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                "SetEnvironmentVariable " + std::string(name));
}

}  // namespace vtl::platform
