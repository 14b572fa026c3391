// Directory junctions made the way `mklink /j` makes them.
#include "support/junction.h"

#include <windows.h>
#include <winioctl.h>

#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace vtl::test {

namespace fs = std::filesystem;

// The folder is created here, so the call throws when link already exists. A failure in a later
// step leaves the empty folder behind.
void make_junction(const fs::path& link, const fs::path& target) {
    if (!::CreateDirectoryW(link.c_str(), nullptr))
        throw std::runtime_error("cannot make the folder " + link.string());
    // Backup semantics are needed to open a directory at all, and the reparse-point flag opens the
    // folder itself instead of following a link.
    HANDLE h = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + link.string());
    // The mount-point layout: tag, data length, reserved, then the substitute and print names.
    const std::wstring name = L"\\??\\" + fs::absolute(target).make_preferred().wstring();
    const std::size_t name_bytes = name.size() * sizeof(wchar_t);
    // 16 bytes of fixed fields, the name, and a terminating NUL for each of the two names. The
    // vector starts zeroed, so the NULs and the reserved field need no writes.
    std::vector<std::byte> buffer(16 + name_bytes + 2 * sizeof(wchar_t));
    const auto put16 = [&](std::size_t at, std::size_t v) {
        const auto w = static_cast<WORD>(v);
        std::memcpy(buffer.data() + at, &w, sizeof w);
    };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(buffer.data(), &tag, sizeof tag);
    // The data length leaves out the first 8 bytes. A name of 20 characters takes 40 bytes, so the
    // buffer has 60 and this field holds 52.
    put16(4, buffer.size() - 8);
    put16(8, 0);                              // substitute name offset
    put16(10, name_bytes);                    // substitute name length
    put16(12, name_bytes + sizeof(wchar_t));  // print name offset (empty)
    put16(14, 0);                             // print name length
    std::memcpy(buffer.data() + 16, name.data(), name_bytes);
    DWORD returned = 0;
    const BOOL ok = ::DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(),
                                      static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
    // Read before CloseHandle, which could replace the error code.
    const DWORD error = ::GetLastError();
    ::CloseHandle(h);
    if (!ok) throw std::runtime_error("cannot make a junction: error " + std::to_string(error));
}

}  // namespace vtl::test
