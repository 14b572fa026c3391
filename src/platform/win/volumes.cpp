// Windows volumes are drive letters; only fixed and removable disks are places to install to.
#include "platform/volumes.h"

#include "platform/win/text.h"

#include <vector>

namespace vtl::platform {
namespace {

// While it lives, this thread's file calls on a drive with no disk in it (an empty card reader, a
// disconnected network drive) fail at once instead of showing the system's "insert a disk" dialog.
class NoCriticalErrorDialogs {
public:
    NoCriticalErrorDialogs() { ::SetThreadErrorMode(SEM_FAILCRITICALERRORS, &m_previous); }
    ~NoCriticalErrorDialogs() { ::SetThreadErrorMode(m_previous, nullptr); }
    NoCriticalErrorDialogs(const NoCriticalErrorDialogs&) = delete;
    NoCriticalErrorDialogs& operator=(const NoCriticalErrorDialogs&) = delete;

private:
    DWORD m_previous = 0;
};

}  // namespace

bool drive_letter_paths() noexcept { return true; }

std::uint64_t free_bytes(const std::filesystem::path& path) {
    // The first number is what this user may still write, with quotas taken into account.
    const NoCriticalErrorDialogs quiet;
    ULARGE_INTEGER available{};
    if (!::GetDiskFreeSpaceExW(win::wide_path(path).c_str(), &available, nullptr, nullptr))
        win::throw_last_error("cannot measure free space on", path);
    return available.QuadPart;
}

std::vector<std::filesystem::path> volume_roots() {
    const NoCriticalErrorDialogs quiet;
    std::vector<std::filesystem::path> roots;
    const DWORD drives = ::GetLogicalDrives();
    for (int i = 0; i < 26; ++i) {
        if (!(drives & (1u << i))) continue;
        const std::wstring root{static_cast<wchar_t>(L'A' + i), L':', L'\\'};
        const UINT type = ::GetDriveTypeW(root.c_str());
        if (type == DRIVE_FIXED || type == DRIVE_REMOVABLE) roots.emplace_back(root);
    }
    return roots;
}

std::filesystem::path volume_root(const std::filesystem::path& path) {
    const NoCriticalErrorDialogs quiet;
    // GetVolumePathNameW answers for names that do not exist, too; a missing path is an error here.
    if (::GetFileAttributesW(win::wide_path(path).c_str()) == INVALID_FILE_ATTRIBUTES)
        win::throw_last_error("cannot examine", path);
    std::wstring buffer(MAX_PATH + 1, L'\0');
    if (!::GetVolumePathNameW(win::wide_path(path).c_str(), buffer.data(), static_cast<DWORD>(buffer.size())))
        win::throw_last_error("cannot examine", path);
    buffer.resize(std::wcslen(buffer.c_str()));
    return std::filesystem::path(buffer);
}

}  // namespace vtl::platform
