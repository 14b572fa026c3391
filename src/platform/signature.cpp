// Ed25519 through libsodium, the same check on Linux and Windows.
#include "platform/signature.h"

#include <sodium.h>

#include <stdexcept>

namespace vtl::platform {

namespace {

// The header states these sizes itself, so its users need no libsodium include; the build stops
// here if the two sets of numbers ever differ.
static_assert(crypto_sign_PUBLICKEYBYTES == ED25519_PUBLIC_KEY_BYTES);
static_assert(crypto_sign_SEEDBYTES == ED25519_SEED_BYTES);
static_assert(crypto_sign_BYTES == ED25519_SIGNATURE_BYTES);

// libsodium picks its implementations and opens its random source once; sodium_init may be called
// from any number of threads.
void _ready() {
    // A function-local static is initialised once, with concurrent first callers waiting for it,
    // and keeps its result: after a failed start each later call throws too. sodium_init answers 1
    // when the library was already started, hence >= 0.
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw std::runtime_error("the signature library could not start");
}

const unsigned char* _bytes(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

bool ed25519_verify(std::string_view public_key, std::string_view message, std::string_view signature) {
    // libsodium takes the key and signature as bare pointers and reads 32 and 64 bytes from them,
    // so a 63-byte signature must be turned away before the call.
    if (public_key.size() != crypto_sign_PUBLICKEYBYTES || signature.size() != crypto_sign_BYTES)
        return false;
    _ready();
    return crypto_sign_verify_detached(_bytes(signature), _bytes(message), message.size(),
                                       _bytes(public_key)) == 0;
}

Ed25519Keys ed25519_new_keys() {
    _ready();
    std::string seed(crypto_sign_SEEDBYTES, '\0');
    randombytes_buf(seed.data(), seed.size());
    Ed25519Keys keys = ed25519_keys_of(seed);
    // Wipes only this working copy; the seed in `keys` is the caller's to protect.
    sodium_memzero(seed.data(), seed.size());
    return keys;
}

Ed25519Keys ed25519_keys_of(std::string_view seed) {
    if (seed.size() != crypto_sign_SEEDBYTES) throw std::invalid_argument("an Ed25519 seed is 32 bytes");
    _ready();
    unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
    unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(public_key, secret_key, _bytes(seed));
    // libsodium's secret key is the seed followed by the public key, so the seed alone is enough
    // to return. sodium_memzero is used because a plain memset of a dying buffer may be optimised
    // away.
    sodium_memzero(secret_key, sizeof secret_key);
    return {std::string(seed), std::string(reinterpret_cast<const char*>(public_key), sizeof public_key)};
}

std::string ed25519_sign(std::string_view seed, std::string_view message) {
    if (seed.size() != crypto_sign_SEEDBYTES) throw std::invalid_argument("an Ed25519 seed is 32 bytes");
    _ready();
    unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
    unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(public_key, secret_key, _bytes(seed));
    std::string signature(crypto_sign_BYTES, '\0');
    // The length output is optional and passed as null, since the signature is always 64 bytes.
    // Signing is deterministic: the same seed and message give the same signature.
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr, _bytes(message),
                         message.size(), secret_key);
    sodium_memzero(secret_key, sizeof secret_key);
    return signature;
}

}  // namespace vtl::platform
