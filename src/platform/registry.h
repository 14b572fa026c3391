// The current user's settings store: the HKEY_CURRENT_USER hive on Windows; on Linux a folder per key
// under $XDG_CONFIG_HOME/vtl-registry (default ~/.config), one file per value. Any thread; a value is
// replaced in one step, so readers see the old value or the new one.
//
// Keys are "\"-separated paths such as "Software\Vantorel"; key and value names compare without
// letter case, as in the registry. The empty value name is the key's default value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vtl::platform {

/// A text (REG_SZ) value; absent when the key or value is missing or holds another type.
/// Throws std::system_error when the store cannot be read.
std::optional<std::string> read_user_string(std::string_view key, std::string_view name);

/// Writes a text (REG_SZ) value, creating the key. Throws std::system_error.
void write_user_string(std::string_view key, std::string_view name, std::string_view value);

/// A number (REG_DWORD) value; absent when the key or value is missing or holds another type.
/// Throws std::system_error when the store cannot be read.
std::optional<std::uint32_t> read_user_dword(std::string_view key, std::string_view name);

/// Writes a number (REG_DWORD) value, creating the key. Throws std::system_error.
void write_user_dword(std::string_view key, std::string_view name, std::uint32_t value);

/// Deletes a key with its values and subkeys; true when it was there. A missing key is not an error.
/// Throws std::system_error.
bool delete_user_key(std::string_view key);

}  // namespace vtl::platform
