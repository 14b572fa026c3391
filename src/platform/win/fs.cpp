// Windows implementation of the file-system services, straight on the Win32 API so that paths are
// wide and the refusals are Windows' own: access denied (5) for a folder in the way or a read-only
// target, sharing violation (32) or lock violation (33) for a file another program holds open.
#include "platform/fs.h"

#include "platform/win/text.h"

#include <algorithm>

namespace vtl::platform {
namespace {

using win::UniqueHandle;
using win::wide_path;

UniqueHandle _open(const fs::path& path, DWORD access, DWORD share, DWORD disposition, const char* what) {
    UniqueHandle h(::CreateFileW(wide_path(path).c_str(), access, share, nullptr, disposition,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) win::throw_last_error(what, path);
    return h;
}

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

void _write_all(HANDLE h, std::string_view bytes, const fs::path& path) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(h, bytes.data(), chunk, &written, nullptr)) win::throw_last_error("cannot write", path);
        bytes.remove_prefix(written);
    }
}

}  // namespace

std::string read_file(const fs::path& path) {
    UniqueHandle h = _open(path, GENERIC_READ, SHARE_ALL, OPEN_EXISTING, "cannot open");
    std::string out;
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(h.get(), &size) && size.QuadPart > 0) out.reserve(static_cast<std::size_t>(size.QuadPart));
    char buffer[1 << 16];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(h.get(), buffer, sizeof buffer, &n, nullptr)) win::throw_last_error("cannot read", path);
        if (n == 0) break;
        out.append(buffer, n);
    }
    return out;
}

void write_atomic(const fs::path& target, std::string_view bytes, std::string_view suffix) {
    fs::path temp = target;
    temp += std::string(suffix);
    {
        UniqueHandle h = _open(temp, GENERIC_WRITE, 0, CREATE_ALWAYS, "cannot create");
        try {
            _write_all(h.get(), bytes, temp);
            if (!::FlushFileBuffers(h.get())) win::throw_last_error("cannot sync", temp);
        } catch (...) {
            h.reset();
            ::DeleteFileW(wide_path(temp).c_str());
            throw;
        }
    }
    try {
        replace_file(temp, target);
    } catch (...) {
        ::DeleteFileW(wide_path(temp).c_str());
        throw;
    }
}

void replace_file(const fs::path& from, const fs::path& to) {
    // Windows refuses by itself: a folder in the way or a read-only target is access denied, a
    // target held open without delete sharing is a sharing violation.
    if (!::MoveFileExW(wide_path(from).c_str(), wide_path(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        win::throw_last_error("cannot replace", to);
}

bool is_refusal(const std::error_code& code) noexcept {
    if (code.category() == std::system_category()) {
        const int v = code.value();
        return v == ERROR_ACCESS_DENIED || v == ERROR_SHARING_VIOLATION || v == ERROR_LOCK_VIOLATION;
    }
    // Errors that std::filesystem reports in the portable category.
    return code == std::errc::permission_denied || code == std::errc::device_or_resource_busy;
}

bool is_read_only(const fs::path& path) noexcept {
    const DWORD attributes = ::GetFileAttributesW(wide_path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

void sync_file(const fs::path& path) {
    UniqueHandle h = _open(path, GENERIC_WRITE, SHARE_ALL, OPEN_EXISTING, "cannot open");
    if (!::FlushFileBuffers(h.get())) win::throw_last_error("cannot sync", path);
}

HeldFile::HeldFile(const fs::path& path) : m_handle(0) {
    // Share mode 0: nobody else may open, rename over or delete the file while it is held.
    UniqueHandle h = _open(path, GENERIC_READ, 0, OPEN_EXISTING, "cannot open");
    m_handle = reinterpret_cast<std::intptr_t>(h.release());
}

HeldFile::HeldFile(HeldFile&& other) noexcept : m_handle(std::exchange(other.m_handle, 0)) {}

HeldFile::~HeldFile() {
    if (m_handle != 0) ::CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

}  // namespace vtl::platform
