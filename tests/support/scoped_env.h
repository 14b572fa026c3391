// Sets or unsets an environment variable for the life of the object, then puts the old value back.
// Tests run one at a time in their process, so changing the environment is safe there.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <filesystem>
#endif

namespace vtl::test {

namespace detail {

// The environment as the C runtime and the operating system both see it. On Windows the names and
// values are UTF-8 here and UTF-16 in the process environment.
inline std::optional<std::string> get_env(const std::string& name) {
#ifdef _WIN32
    const std::wstring wide = std::filesystem::path(std::u8string(name.begin(), name.end())).wstring();
    const DWORD n = ::GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (n == 0) {
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    std::wstring value(n, L'\0');
    value.resize(::GetEnvironmentVariableW(wide.c_str(), value.data(), n));
    const std::u8string text = std::filesystem::path(value).u8string();
    return std::string(text.begin(), text.end());
#else
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
#endif
}

inline void set_env(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
    // The process environment itself, which the platform layer reads (the C runtime's copy is not).
    const auto wide = [](const std::string& text) {
        return std::filesystem::path(std::u8string(text.begin(), text.end())).wstring();
    };
    ::SetEnvironmentVariableW(wide(name).c_str(), value ? wide(*value).c_str() : nullptr);
#else
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
#endif
}

}  // namespace detail

class ScopedEnv {
public:
    /// Sets `name` to `value`, or unsets it when `value` is absent.
    ScopedEnv(std::string name, const std::optional<std::string>& value) : m_name(std::move(name)) {
        m_old = detail::get_env(m_name);
        detail::set_env(m_name, value);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() { detail::set_env(m_name, m_old); }

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

}  // namespace vtl::test
