/*
 * Swaps one registry value of the current user and later puts the old one back. The constructor
 * keeps the old value's raw bytes and type before it writes the new text; the destructor writes
 * them back, or deletes the value when there was none. A key that cannot be opened fails the test
 * without throwing.
 */
#include "support/shell_folder.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace vtl::test {
namespace {

std::wstring _wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

}  // namespace

ShellFolder::ShellFolder(const std::string& name, const std::filesystem::path& value, bool expandable,
                         const char* key)
    : m_key(_wide(key)), m_name(_wide(name)) {
    HKEY opened = nullptr;
    const LSTATUS created = ::RegCreateKeyExW(HKEY_CURRENT_USER, m_key.c_str(), 0, nullptr, 0,
                                              KEY_READ | KEY_WRITE, nullptr, &opened, nullptr);
    EXPECT_EQ(created, ERROR_SUCCESS);
    if (created != ERROR_SUCCESS) return;
    DWORD type = 0;
    DWORD size = 0;
    // The first query passes no buffer and only learns the size in bytes; the second fills the
    // buffer. A missing value leaves m_had false, which makes the destructor delete.
    if (::RegQueryValueExW(opened, m_name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        m_before.resize(size);
        m_had = ::RegQueryValueExW(opened, m_name.c_str(), nullptr, &type, m_before.data(), &size) ==
                ERROR_SUCCESS;
        m_before.resize(size);
        m_type = type;
    }
    const std::wstring text = value.wstring();
    // The size is in bytes and includes the closing null: 4 characters give (4 + 1) * 2 = 10.
    EXPECT_EQ(::RegSetValueExW(opened, m_name.c_str(), 0, expandable ? REG_EXPAND_SZ : REG_SZ,
                               reinterpret_cast<const BYTE*>(text.c_str()),
                               static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    ::RegCloseKey(opened);
}

ShellFolder::~ShellFolder() {
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, m_key.c_str(), 0, KEY_WRITE, &opened) != ERROR_SUCCESS) return;
    if (m_had)
        ::RegSetValueExW(opened, m_name.c_str(), 0, m_type, m_before.data(),
                         static_cast<DWORD>(m_before.size()));
    else
        ::RegDeleteValueW(opened, m_name.c_str());
    ::RegCloseKey(opened);
}

}  // namespace vtl::test
