// The stand-in WebView2 runtime (webview_standin.cpp, built as EmbeddedBrowserWebView.dll) registered as
// the runtime of the current user for the length of a test.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>

namespace vtl::test {

/// The registry key of the runtime's stable channel, where the launcher looks first.
inline constexpr const wchar_t* STABLE_CHANNEL =
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

/// A runtime registered for the current user in the 32-bit view, as the runtime's installer does, whose
/// folder holds our stand-in DLL and its browser program (or nothing, when `with_dll` is false).
/// Unregistered at the end.
class StandInRuntime {
public:
    StandInRuntime(const std::filesystem::path& root, const std::string& version, bool with_dll = true)
        : m_folder(root / "EdgeWebView" / version) {
        namespace fs = std::filesystem;
        const fs::path dll_folder = m_folder / "EBWebView" / "x64";
        fs::create_directories(dll_folder);
        if (with_dll)
            for (const char* name : {"EmbeddedBrowserWebView.dll", "msedgewebview2.exe"})
                fs::copy_file(fs::path(VTL_BIN_DIR) / "standin" / name, dll_folder / name,
                              fs::copy_options::overwrite_existing);
        HKEY key = nullptr;
        EXPECT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, STABLE_CHANNEL, 0, nullptr, 0,
                                    KEY_WRITE | KEY_WOW64_32KEY, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const std::wstring value = m_folder.wstring();
        ::RegSetValueExW(key, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        ::RegCloseKey(key);
    }
    StandInRuntime(const StandInRuntime&) = delete;
    StandInRuntime& operator=(const StandInRuntime&) = delete;
    ~StandInRuntime() { unregister(); }

    /// Leaves no runtime registered for the current user.
    static void unregister() { ::RegDeleteKeyExW(HKEY_CURRENT_USER, STABLE_CHANNEL, KEY_WOW64_32KEY, 0); }

private:
    std::filesystem::path m_folder;
};

}  // namespace vtl::test
