// Windows implementation of the file-system services, straight on the Win32 API so that paths are
// wide and the refusals are Windows' own: access denied (5) for a folder in the way or a read-only
// target, sharing violation (32) or lock violation (33) for a file another program holds open.
#include "platform/fs.h"
#include "platform/fs_steps.h"

#include "platform/win/text.h"

#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace vtl::platform {

namespace fs = std::filesystem;

namespace {

using win::long_path;
using win::UniqueHandle;

UniqueHandle _open(const fs::path& path, DWORD access, DWORD share, DWORD disposition, const char* what) {
    UniqueHandle h(::CreateFileW(long_path(path).c_str(), access, share, nullptr, disposition,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) win::throw_last_error(what, path);
    return h;
}

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

void _write_all(HANDLE h, std::string_view bytes, const fs::path& path) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(h, bytes.data(), chunk, &written, nullptr))
            win::throw_last_error("cannot write", path);
        bytes.remove_prefix(written);
    }
}

void _sync_and_close(HANDLE handle, const fs::path& path) {
    UniqueHandle h(handle);
    if (!::FlushFileBuffers(h.get())) win::throw_last_error("cannot sync", path);
    if (!::CloseHandle(h.release())) win::throw_last_error("cannot close", path);
}

// Whether a refused replace of `to` is likely to pass in a moment: a reader that opened the file
// without delete sharing (most programs, virus scanners) blocks a rename over it while it reads.
// A folder in the way or a read-only file stays refused.
bool _transient_refusal(DWORD code, const fs::path& to) {
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) return true;
    if (code != ERROR_ACCESS_DENIED) return false;
    const DWORD attributes = ::GetFileAttributesW(long_path(to).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) == 0;
}

// Renames `from` over `to` with POSIX semantics (Windows 10 1709 and later, NTFS): the name moves at
// once even while readers that share delete access hold the old file open, as rename() does on Linux.
// False when the system or the volume does not offer it, with the last error set.
bool _posix_rename(const std::wstring& from, const std::wstring& to) {
    UniqueHandle h(::CreateFileW(from.c_str(), DELETE | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) return false;
    const std::size_t name_bytes = to.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name_bytes);
    std::memcpy(info->FileName, to.c_str(), name_bytes);
    // FileRenameInfoEx (22); MinGW's header hides the name behind an unusual version test.
    constexpr auto RENAME_INFO_EX = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
    return ::SetFileInformationByHandle(h.get(), RENAME_INFO_EX, info, static_cast<DWORD>(buffer.size())) !=
           FALSE;
}

// Renames `from` over `target`. A replace refused by a brief read (ours, a virus scanner's, an
// indexer's) is tried again for up to about two seconds before the refusal counts, so only a program
// that keeps the file open ends in the in-use report. `posix_first` tries the POSIX-semantics rename
// first. 0 on success, else the last error.
DWORD _replace_patiently(const std::wstring& from, const fs::path& target, bool posix_first) {
    const std::wstring to = long_path(target);
    for (int attempt = 0;; ++attempt) {
        if (posix_first && _posix_rename(from, to)) return 0;
        if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return 0;
        const DWORD code = ::GetLastError();
        if (attempt >= 100 || !_transient_refusal(code, target)) return code;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

std::string read_file(const fs::path& path) {
    UniqueHandle h = _open(path, GENERIC_READ, SHARE_ALL, OPEN_EXISTING, "cannot open");
    std::string out;
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(h.get(), &size) && size.QuadPart > 0)
        out.reserve(static_cast<std::size_t>(size.QuadPart));
    char buffer[1 << 16];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(h.get(), buffer, sizeof buffer, &n, nullptr))
            win::throw_last_error("cannot read", path);
        if (n == 0) break;
        out.append(buffer, n);
    }
    return out;
}

namespace steps {
namespace {

class WinNewFile final : public NewFile {
public:
    WinNewFile(fs::path path, UniqueHandle h) : m_path(std::move(path)), m_h(std::move(h)) {}
    void write(std::string_view bytes) override { _write_all(m_h.get(), bytes, m_path); }
    void sync() override {
        if (!::FlushFileBuffers(m_h.get())) win::throw_last_error("cannot sync", m_path);
    }

private:
    fs::path m_path;
    UniqueHandle m_h;
};

}  // namespace

std::unique_ptr<NewFile> create_anew(const fs::path& path) {
    // DeleteFileW removes a link itself, and CREATE_NEW fails rather than open what is there.
    if (!::DeleteFileW(long_path(path).c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND)
        win::throw_last_error("cannot remove", path);
    return std::make_unique<WinNewFile>(path, _open(path, GENERIC_WRITE, 0, CREATE_NEW, "cannot create"));
}

void put_in_place(const fs::path& from, const fs::path& to) {
    if (const DWORD code = _replace_patiently(long_path(from), to, true))
        win::throw_code(code, "cannot replace", to);
}

void remove_quietly(const fs::path& path) { ::DeleteFileW(long_path(path).c_str()); }

}  // namespace steps

void replace_file(const fs::path& from, const fs::path& to) {
    // Windows refuses by itself: a folder in the way or a read-only target is access denied, a
    // target held open without delete sharing is a sharing violation.
    if (const DWORD code = _replace_patiently(long_path(from), to, false))
        win::throw_code(code, "cannot replace", to);
}

bool is_disk_full(const std::error_code& code) noexcept {
    if (code.category() == std::system_category()) {
        const int v = code.value();
        // ERROR_DISK_QUOTA_EXCEEDED, which MinGW's headers do not name.
        constexpr int QUOTA_EXCEEDED = 1295;
        return v == ERROR_DISK_FULL || v == ERROR_HANDLE_DISK_FULL || v == QUOTA_EXCEEDED;
    }
    return code == std::errc::no_space_on_device;
}

bool is_refusal(const std::error_code& code) noexcept {
    if (code.category() == std::system_category()) {
        const int v = code.value();
        return v == ERROR_ACCESS_DENIED || v == ERROR_SHARING_VIOLATION || v == ERROR_LOCK_VIOLATION;
    }
    // Errors that std::filesystem reports in the portable category.
    return code == std::errc::permission_denied || code == std::errc::device_or_resource_busy;
}

bool is_in_use(const std::error_code& code) noexcept {
    if (code.category() == std::system_category())
        return code.value() == ERROR_SHARING_VIOLATION || code.value() == ERROR_LOCK_VIOLATION;
    return code == std::errc::device_or_resource_busy;
}

bool is_access_denied(const std::error_code& code) noexcept {
    if (code.category() == std::system_category()) return code.value() == ERROR_ACCESS_DENIED;
    return code == std::errc::permission_denied;
}

bool is_read_only(const fs::path& path) noexcept {
    const DWORD attributes = ::GetFileAttributesW(long_path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

std::optional<FileStamp> file_stamp(const fs::path& path) noexcept {
    // Only the attributes are asked for, with every kind of sharing, so a program that holds the file
    // open does not stand in the way.
    UniqueHandle h(::CreateFileW(long_path(path).c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandle(h.get(), &info) ||
        !::GetFileInformationByHandleEx(h.get(), FileBasicInfo, &basic, sizeof basic) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0)
        return std::nullopt;
    FileStamp stamp;
    stamp.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    stamp.modified = basic.LastWriteTime.QuadPart;
    stamp.changed = basic.ChangeTime.QuadPart;
    // ReFS needs the 128-bit id; where the system has no FILE_ID_INFO the 64-bit index is the id.
    FILE_ID_INFO id{};
    std::uint64_t halves[2] = {};
    static_assert(sizeof halves == sizeof id.FileId.Identifier);
    if (::GetFileInformationByHandleEx(h.get(), FileIdInfo, &id, sizeof id))
        std::memcpy(halves, id.FileId.Identifier, sizeof halves);
    if (halves[0] != 0 || halves[1] != 0) {
        stamp.device = id.VolumeSerialNumber;
        stamp.id_low = halves[0];
        stamp.id_high = halves[1];
    } else {
        stamp.device = info.dwVolumeSerialNumber;
        stamp.id_low = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }
    return stamp;
}

void sync_file(const fs::path& path) {
    UniqueHandle h = _open(path, GENERIC_WRITE, SHARE_ALL, OPEN_EXISTING, "cannot open");
    if (!::FlushFileBuffers(h.get())) win::throw_last_error("cannot sync", path);
}

void create_new_file(const fs::path& path, std::string_view bytes) {
    // CREATE_NEW fails on anything already there, a link included, without following it.
    UniqueHandle h = _open(path, GENERIC_WRITE, 0, CREATE_NEW, "cannot create");
    _write_all(h.get(), bytes, path);
    if (!::CloseHandle(h.release())) win::throw_last_error("cannot close", path);
}

void write_new_file(const fs::path& path, std::string_view bytes) {
    // CREATE_NEW fails on anything already there, a link included, without following it.
    UniqueHandle h = _open(path, GENERIC_WRITE, 0, CREATE_NEW, "cannot create");
    _write_all(h.get(), bytes, path);
    if (!::FlushFileBuffers(h.get())) win::throw_last_error("cannot sync", path);
}

void write_private_file(const fs::path& path, std::string_view bytes) {
    // The current user's SID, as SDDL text, for the one entry of the file's own access list.
    UniqueHandle token;
    {
        HANDLE raw = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw))
            win::throw_last_error("cannot read the current user of", path);
        token.reset(raw);
    }
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, user.data(), size, &size))
        win::throw_last_error("cannot read the current user of", path);
    LPWSTR sid = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid))
        win::throw_last_error("cannot read the current user of", path);
    // D:P: a protected list, nothing inherited from the folder; FA: full access, for the user alone.
    const std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
    ::LocalFree(sid);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                                nullptr))
        win::throw_last_error("cannot describe the access list of", path);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    UniqueHandle h(::CreateFileW(long_path(path).c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    const DWORD error = ::GetLastError();
    ::LocalFree(descriptor);
    if (!h) {
        ::SetLastError(error);
        win::throw_last_error("cannot create", path);
    }
    _write_all(h.get(), bytes, path);
    if (!::FlushFileBuffers(h.get())) win::throw_last_error("cannot sync", path);
}

void overwrite_file(const fs::path& path, char fill) {
    // Share mode FILE_SHARE_READ at most as HeldFile grants it: a held file refuses with a sharing
    // violation. overwrite_in_place opens it so.
    overwrite_in_place(path, fill);
}

void overwrite_in_place(const fs::path& path, char fill) {
    // FILE_FLAG_OPEN_REPARSE_POINT: a link in the way is opened as itself and refused below.
    UniqueHandle h(::CreateFileW(long_path(path).c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                 nullptr));
    if (!h) win::throw_last_error("cannot open", path);
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(h.get(), FileBasicInfo, &basic, sizeof basic))
        win::throw_last_error("cannot examine", path);
    if (basic.FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
        win::throw_code(ERROR_INVALID_PARAMETER, "not a file:", path);
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(h.get(), &size)) win::throw_last_error("cannot examine", path);
    const std::string block(1 << 16, fill);
    for (auto left = static_cast<std::uint64_t>(size.QuadPart); left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        _write_all(h.get(), std::string_view(block).substr(0, n), path);
        left -= n;
    }
    if (!::FlushFileBuffers(h.get())) win::throw_last_error("cannot sync", path);
}

HeldFile::HeldFile(const fs::path& path) : m_handle(0) {
    // Shared for reading only, like the image of a running program: others may read it, but a rename
    // over it or a delete is a sharing violation while it is held.
    UniqueHandle h = _open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, "cannot open");
    m_handle = reinterpret_cast<std::intptr_t>(h.release());
}

HeldFile::HeldFile(HeldFile&& other) noexcept : m_handle(std::exchange(other.m_handle, 0)) {}

HeldFile::~HeldFile() {
    if (m_handle != 0) ::CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

InputFile::InputFile(const fs::path& path) : m_path(path), m_handle(0) {
    UniqueHandle h(::CreateFileW(long_path(path).c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!h)
        throw fs::filesystem_error(
            "cannot open", path, std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
    m_handle = reinterpret_cast<std::intptr_t>(h.release());
}

InputFile::~InputFile() {
    if (m_handle != 0) ::CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

std::size_t InputFile::read(char* into, std::size_t size) {
    DWORD n = 0;
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!::ReadFile(reinterpret_cast<HANDLE>(m_handle), into, piece, &n, nullptr))
        throw fs::filesystem_error(
            "cannot read", m_path,
            std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
    return n;
}

OutputFile::OutputFile(const fs::path& path) : m_path(path), m_handle(0) {
    // Whatever stands at the path (an old file, or a link planted there) is removed, never written through.
    if (!::DeleteFileW(long_path(path).c_str())) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            win::throw_last_error("cannot remove", path);
    }
    UniqueHandle h = _open(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW, "cannot create");
    m_handle = reinterpret_cast<std::intptr_t>(h.release());
}

OutputFile::~OutputFile() {
    if (m_handle != 0) ::CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

void OutputFile::write(std::string_view bytes) {
    _write_all(reinterpret_cast<HANDLE>(m_handle), bytes, m_path);
}

void OutputFile::truncate(std::uint64_t size) {
    const HANDLE h = reinterpret_cast<HANDLE>(m_handle);
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size);
    if (!::SetFilePointerEx(h, at, nullptr, FILE_BEGIN) || !::SetEndOfFile(h))
        win::throw_last_error("cannot truncate", m_path);
}

void OutputFile::sync_and_close() {
    _sync_and_close(reinterpret_cast<HANDLE>(std::exchange(m_handle, 0)), m_path);
}

AssemblyFile::AssemblyFile(const fs::path& path) : m_path(path), m_handle(0) {
    // A link (reparse point) is opened as itself, then removed rather than written through.
    UniqueHandle h(::CreateFileW(long_path(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                 nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                 nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    const bool plain =
        h && ::GetFileInformationByHandle(h.get(), &info) &&
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
    if (!plain) {
        if (!h && ::GetLastError() != ERROR_ACCESS_DENIED) win::throw_last_error("cannot open", path);
        h = UniqueHandle();
        if (!::DeleteFileW(long_path(path).c_str())) {
            const DWORD error = ::GetLastError();
            if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
                win::throw_last_error("cannot remove", path);
        }
        h = _open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW, "cannot create");
    }
    m_handle = reinterpret_cast<std::intptr_t>(h.release());
}

AssemblyFile::~AssemblyFile() {
    if (m_handle != 0) ::CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

void AssemblyFile::write_at(std::uint64_t offset, std::string_view bytes) {
    while (!bytes.empty()) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(reinterpret_cast<HANDLE>(m_handle), bytes.data(), piece, &written, &at))
            win::throw_last_error("cannot write", m_path);
        bytes.remove_prefix(written);
        offset += written;
    }
}

// Windows has no call that starts the writing of a range without waiting for it; the sync at the end
// writes everything.
void AssemblyFile::write_back(std::uint64_t, std::uint64_t) noexcept {}

std::string AssemblyFile::read_at(std::uint64_t offset, std::size_t length) {
    std::string out(length, '\0');
    std::size_t got = 0;
    while (got < length) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset + got);
        at.OffsetHigh = static_cast<DWORD>((offset + got) >> 32);
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(length - got, 1u << 30));
        DWORD read = 0;
        if (!::ReadFile(reinterpret_cast<HANDLE>(m_handle), out.data() + got, piece, &read, &at)) {
            if (::GetLastError() == ERROR_HANDLE_EOF) break;
            win::throw_last_error("cannot read", m_path);
        }
        if (read == 0) break;
        got += read;
    }
    out.resize(got);
    return out;
}

void AssemblyFile::resize(std::uint64_t size) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (!::SetFileInformationByHandle(reinterpret_cast<HANDLE>(m_handle), FileEndOfFileInfo, &end,
                                      sizeof end))
        win::throw_last_error("cannot truncate", m_path);
}

void AssemblyFile::sync_and_close() {
    _sync_and_close(reinterpret_cast<HANDLE>(std::exchange(m_handle, 0)), m_path);
}

}  // namespace vtl::platform
