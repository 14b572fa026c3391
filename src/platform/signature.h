// Checking a detached Ed25519 signature, for published documents that must come from the publisher
// and not merely from whoever serves them. Any thread.
#pragma once

#include <string_view>

namespace vtl::platform {

/// True when `signature` (64 bytes) is a valid Ed25519 signature of `message` under `public_key` (the
/// 32-byte raw key); false for a wrong signature and for a key or signature of the wrong length.
/// Linux: OpenSSL. Throws std::system_error with std::errc::not_supported where the system offers no
/// Ed25519 (the Windows build), so a build that asks for signatures refuses what it cannot check.
bool ed25519_verify(std::string_view public_key, std::string_view message, std::string_view signature);

}  // namespace vtl::platform
