// The Windows access-list tool, found in the system folder itself: a program search through PATH or the
// current folder could run a planted icacls.exe.
#include "platform/acl.h"

#include "platform/win/text.h"

#include <string>

namespace vtl::platform {

std::optional<std::filesystem::path> access_list_tool() {
    wchar_t buffer[MAX_PATH + 1];
    const UINT n = ::GetSystemDirectoryW(buffer, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) return std::filesystem::path(L"C:\\Windows\\System32\\icacls.exe");
    return std::filesystem::path(std::wstring(buffer, n)) / L"icacls.exe";
}

}  // namespace vtl::platform
