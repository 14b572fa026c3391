// Windows desktop shell: ShellExecuteW for opening and for the "runas" elevation request, whose consent
// prompt belongs to the launcher's window.
#include "platform/shell.h"

// text.h brings <windows.h>, which <shellapi.h> needs first.
#include "platform/win/text.h"
// clang-format off
#include <shellapi.h>
// clang-format on

#include <string>
#include <system_error>

#include "platform/process.h"
#include "platform/win/owner.h"

namespace vtl::platform {
namespace {

// ShellExecuteW answers a value above 32 on success.
bool _shell_execute(const wchar_t* verb, const std::wstring& file) {
    const auto rc = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(win::own_window(), verb, file.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return rc > 32;
}

}  // namespace

void open_with_default(const std::string& target) {
    if (_shell_execute(L"open", win::widen(target))) return;
    // explorer gets the target as its only argument, never through a command shell.
    wchar_t windows[MAX_PATH] = {};
    const UINT n = ::GetWindowsDirectoryW(windows, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) win::throw_last_error("cannot find the Windows folder");
    const std::filesystem::path explorer = std::filesystem::path(windows) / L"explorer.exe";
    start_detached(explorer, {target}, std::filesystem::path(windows));
}

bool start_elevated(const std::filesystem::path& exe) noexcept {
    try {
        return _shell_execute(L"runas", win::wide_path(exe));
    } catch (...) {
        return false;
    }
}

}  // namespace vtl::platform
