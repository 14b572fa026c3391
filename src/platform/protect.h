// Data protection bound to the current user: what one user protects only that user can read back.
// Any thread.
//
// Windows: DPAPI (CryptProtectData/CryptUnprotectData, no prompt, bound to the user). Linux: AES-256-GCM
// under a random per-user key kept in a file only that user may read, the caller's entropy, the user id
// and the machine id mixed into the key and the authenticated data, so a blob moved to another user or
// another machine does not open.
#pragma once

#include <string>
#include <string_view>

namespace vtl::platform {

/// The protected blob for `data`, with `entropy` as the extra secret both calls must pass.
/// Throws std::system_error.
std::string protect(std::string_view data, std::string_view entropy);

/// The data inside a blob made by protect() for this user with the same entropy. Throws
/// std::system_error when the blob is damaged or was made for another user, machine or entropy.
std::string unprotect(std::string_view blob, std::string_view entropy);

/// Removes this user's protection key, for an uninstall: on Linux the key file is overwritten with zeros
/// and deleted, and its folder removed when nothing else is in it; every blob made with it can no longer
/// be read. On Windows nothing happens (DPAPI's keys are the system's). Never throws; true when no key
/// is left.
bool forget_protection_key() noexcept;

}  // namespace vtl::platform
