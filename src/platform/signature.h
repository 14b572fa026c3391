// Ed25519 signatures (libsodium on every system): checking the detached signature of a published
// document that must come from the publisher and not merely from whoever serves it, and making the key
// pair and the signatures the publisher's tool writes. Any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vtl::platform {

inline constexpr std::size_t ED25519_PUBLIC_KEY_BYTES = 32;
inline constexpr std::size_t ED25519_SEED_BYTES = 32;
inline constexpr std::size_t ED25519_SIGNATURE_BYTES = 64;

/// True when `signature` (64 bytes) is a valid Ed25519 signature of `message` under `public_key` (the
/// 32-byte raw key); false for a wrong signature and for a key or signature of the wrong length.
bool ed25519_verify(std::string_view public_key, std::string_view message, std::string_view signature);

/// A private key as its 32-byte seed, and the public key that goes with it.
struct Ed25519Keys {
    std::string seed;
    std::string public_key;
};

/// A new key pair from the system's random source.
Ed25519Keys ed25519_new_keys();

/// The keys of a 32-byte `seed`. Throws std::invalid_argument for a seed of another length.
Ed25519Keys ed25519_keys_of(std::string_view seed);

/// The 64-byte signature of `message` under the private key `seed`. Throws std::invalid_argument for a
/// seed of another length.
std::string ed25519_sign(std::string_view seed, std::string_view message);

}  // namespace vtl::platform
