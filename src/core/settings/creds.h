// The remembered account password: one blob in the per-user data folder, protected for the current
// user by the operating system. Any thread; calls do not overlap on the same blob in practice (the
// page's Play and forget commands).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vtl::core::settings::creds {

inline constexpr std::string_view BLOB_NAME = "account.bin";

/// The protected blob for the UTF-8 bytes of `text`. Throws std::system_error "CryptProtectData failed".
std::string protect(std::string_view text);

/// The text inside a blob; bytes that are not UTF-8 become U+FFFD. Throws std::system_error
/// "CryptUnprotectData failed" when the blob does not open for this user.
std::string unprotect(std::string_view data);

/// The blob's file in the per-user data folder.
std::filesystem::path path();

/// Stores the password, replacing the blob in one atomic rename; returns true. Throws the
/// underlying std::system_error (or filesystem_error).
bool remember(std::string_view password);

/// The remembered password; empty text when there is none or it cannot be read or opened.
std::string recall();

/// True when the blob's file exists, whether or not it still opens.
bool have();

/// Overwrites the blob with zeros in place, syncs and deletes it; true when it was deleted. Any
/// failure (a missing blob included) answers false and leaves done what was done.
bool forget();

}  // namespace vtl::core::settings::creds
