// The current user's registry hive. Text values are REG_SZ in UTF-16 with their terminating zero;
// numbers are REG_DWORD. Keys are opened for one call and closed again.
#include "platform/registry.h"

#include "platform/win/handle.h"
#include "platform/win/text.h"

#include <system_error>
#include <utility>

namespace vtl::platform {
namespace {

using win::Key;

// Registry functions return their error code instead of leaving it for GetLastError, so it is
// passed in here; win::throw_last_error would report an unrelated error.
[[noreturn]] void _fail(LSTATUS code, const std::string& what, std::string_view key) {
    throw std::system_error(static_cast<int>(code), std::system_category(),
                            what + " HKCU\\" + std::string(key));
}

// Refuses a path with nothing but backslashes, such as "" or "\\". An empty path stands for the
// hive itself, so without this check delete_user_key would be aimed at everything the user has
// there.
void _check_key(std::string_view key) {
    if (key.find_first_not_of('\\') == std::string_view::npos)
        throw std::system_error(ERROR_INVALID_PARAMETER, std::system_category(),
                                "a registry key needs a name");
}

// Opens `key` for reading; false when it does not exist.
bool _open(std::string_view key, Key& out) {
    _check_key(key);
    const LSTATUS rc =
        ::RegOpenKeyExW(HKEY_CURRENT_USER, win::widen(key).c_str(), 0, KEY_QUERY_VALUE, out.out());
    // A missing key is an ordinary answer for a reader; any other failure, such as denied access,
    // throws.
    if (rc == ERROR_FILE_NOT_FOUND) return false;
    if (rc != ERROR_SUCCESS) _fail(rc, "cannot open", key);
    return true;
}

// RegCreateKeyExW opens the key if it exists and otherwise makes it along with any missing
// parents, so writers need no separate step for a first run.
void _create(std::string_view key, Key& out) {
    _check_key(key);
    const LSTATUS rc = ::RegCreateKeyExW(HKEY_CURRENT_USER, win::widen(key).c_str(), 0, nullptr,
                                         REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, out.out(), nullptr);
    if (rc != ERROR_SUCCESS) _fail(rc, "cannot create", key);
}

// The raw bytes and type of a value; absent when it is missing.
std::optional<std::pair<DWORD, std::string>> _query(std::string_view key, std::string_view name) {
    Key k;
    if (!_open(key, k)) return std::nullopt;
    const std::wstring value_name = win::widen(name);
    // Asks for the size, then the data, and another process may change the value between the two
    // calls. If it grew, the loop starts over with the new size; if it was deleted, it counts as
    // absent.
    for (;;) {
        DWORD type = 0;
        DWORD size = 0;
        LSTATUS rc = ::RegQueryValueExW(k.get(), value_name.c_str(), nullptr, &type, nullptr, &size);
        if (rc == ERROR_FILE_NOT_FOUND) return std::nullopt;
        if (rc != ERROR_SUCCESS) _fail(rc, "cannot read", key);
        std::string bytes(size, '\0');
        rc = ::RegQueryValueExW(k.get(), value_name.c_str(), nullptr, &type,
                                reinterpret_cast<BYTE*>(bytes.data()), &size);
        if (rc == ERROR_MORE_DATA) continue;  // Grew in between.
        if (rc == ERROR_FILE_NOT_FOUND) return std::nullopt;
        if (rc != ERROR_SUCCESS) _fail(rc, "cannot read", key);
        // The value may also have shrunk: with 10 bytes announced and 6 delivered, this drops the
        // 4 filler bytes.
        bytes.resize(size);
        return std::make_pair(type, std::move(bytes));
    }
}

// `size` counts bytes, not characters. An existing value of that name is replaced, whatever its
// type was.
void _set(std::string_view key, std::string_view name, DWORD type, const void* data, DWORD size) {
    Key k;
    _create(key, k);
    const LSTATUS rc =
        ::RegSetValueExW(k.get(), win::widen(name).c_str(), 0, type, static_cast<const BYTE*>(data), size);
    if (rc != ERROR_SUCCESS) _fail(rc, "cannot write", key);
}

}  // namespace

std::optional<std::string> read_user_string(std::string_view key, std::string_view name) {
    const auto value = _query(key, name);
    // A value of another type, REG_EXPAND_SZ included, reads as absent rather than as an error.
    if (!value || value->first != REG_SZ) return std::nullopt;
    // The division rounds down, so a stray odd byte is dropped: 7 stored bytes give 3 characters.
    std::wstring text(value->second.size() / sizeof(wchar_t), L'\0');
    value->second.copy(reinterpret_cast<char*>(text.data()), text.size() * sizeof(wchar_t));
    // The stored terminating zero (or zeros) is not part of the text.
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return win::narrow(text);
}

void write_user_string(std::string_view key, std::string_view name, std::string_view value) {
    const std::wstring text = win::widen(value);
    // The extra character is the terminating zero that c_str() supplies: "abc" is stored as 4 * 2
    // = 8 bytes. An empty text still stores 2 bytes and reads back as "", not as absent.
    _set(key, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

std::optional<std::uint32_t> read_user_dword(std::string_view key, std::string_view name) {
    const auto value = _query(key, name);
    if (!value || value->first != REG_DWORD) return std::nullopt;
    // The wrong type means absent, but the right type with a wrong length throws, so the copy
    // below always fills the whole number.
    if (value->second.size() != sizeof(DWORD))
        throw std::system_error(ERROR_INVALID_DATA, std::system_category(),
                                "damaged registry value " + std::string(name));
    DWORD number = 0;
    value->second.copy(reinterpret_cast<char*>(&number), sizeof number);
    return number;
}

void write_user_dword(std::string_view key, std::string_view name, std::uint32_t value) {
    const DWORD number = value;
    _set(key, name, REG_DWORD, &number, sizeof number);
}

// Removes the key with all its values and subkeys. True means this call deleted it, false that it
// was already gone; other failures throw.
bool delete_user_key(std::string_view key) {
    _check_key(key);
    const LSTATUS rc = ::RegDeleteTreeW(HKEY_CURRENT_USER, win::widen(key).c_str());
    // A key that another process deletes while this one walks it is gone just the same.
    if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_KEY_DELETED) return false;
    if (rc != ERROR_SUCCESS) _fail(rc, "cannot delete", key);
    return true;
}

}  // namespace vtl::platform
