// UTF-8 <-> UTF-16 at the edge of the Win32 API. Everything outside src/platform/win/ speaks UTF-8;
// the wide strings Windows wants exist only here. Also the error helpers every win/ file shares, and
// the quoting of command lines.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace vtl::platform::win {

/// UTF-8 to UTF-16. Invalid UTF-8 becomes U+FFFD rather than failing.
inline std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

/// UTF-16 to UTF-8. Unpaired surrogates become U+FFFD.
inline std::string narrow(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                                        nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr,
                          nullptr);
    return out;
}

/// The path as Windows wants it: wide, with backslashes.
inline std::wstring wide_path(const std::filesystem::path& path) {
    return std::filesystem::path(path).make_preferred().wstring();
}

/// The path for a Win32 file function: wide, absolute, with `.`, `..` and forward slashes resolved, and
/// with the `\\?\` prefix (`\\?\UNC\` for a share) that lifts the 260-character limit. Deep addon
/// trees and long install folders go past that limit. Such a path is handed to the file system unparsed,
/// hence the resolving first. A path that already has a prefix is kept as it is.
inline std::wstring long_path(const std::filesystem::path& path) {
    const std::wstring given = wide_path(path);
    if (given.empty() || given.starts_with(L"\\\\?\\") || given.starts_with(L"\\\\.\\")) return given;
    // GetFullPathNameW has no length limit of its own; it reports the size it needs.
    std::wstring full(given.size() + MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            ::GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (n == 0) return given;
        if (n < full.size()) {
            full.resize(n);
            break;
        }
        full.resize(n);
    }
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
    return full;
}

/// The path as UTF-8, for messages.
inline std::string utf8_path(const std::filesystem::path& path) { return narrow(path.native()); }

/// Appends `arg` to a command line, quoted so that CommandLineToArgvW and the C runtime read it back
/// unchanged.
inline void append_quoted(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote itself escaped.
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');  // Before the closing quote.
    line += L'"';
}

/// A std::system_error for a Win32 error code, naming the operation and the path.
[[noreturn]] inline void throw_code(DWORD code, const std::string& what, const std::filesystem::path& path) {
    throw std::system_error(static_cast<int>(code), std::system_category(), what + " " + utf8_path(path));
}

[[noreturn]] inline void throw_last_error(const std::string& what, const std::filesystem::path& path) {
    throw_code(::GetLastError(), what, path);
}

[[noreturn]] inline void throw_last_error(const std::string& what) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), what);
}

/// A Win32 handle closed with CloseHandle; INVALID_HANDLE_VALUE and null both mean "none".
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : m_handle(handle) {}
    UniqueHandle(UniqueHandle&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) reset(std::exchange(other.m_handle, nullptr));
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    explicit operator bool() const noexcept {
        return m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE;
    }
    HANDLE get() const noexcept { return m_handle; }
    HANDLE release() noexcept { return std::exchange(m_handle, nullptr); }
    void reset(HANDLE handle = nullptr) noexcept {
        if (*this) ::CloseHandle(m_handle);
        m_handle = handle;
    }

private:
    HANDLE m_handle = nullptr;
};

}  // namespace vtl::platform::win
