// Ed25519 through OpenSSL's one-shot verification (EVP_DigestVerify with no digest).
#include "platform/signature.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace vtl::platform {

// Checks a raw Ed25519 signature over a complete message held in memory. Malformed input and a
// failed check both answer false, while failing to set up OpenSSL's context throws, so callers can
// tell a refusal from a check that never ran.
bool ed25519_verify(std::string_view public_key, std::string_view message, std::string_view signature) {
    // Sizes are in raw bytes: a key written as 64 hex digits is refused here.
    if (public_key.size() != 32 || signature.size() != 64) return false;
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(public_key.data()),
                                    public_key.size()),
        &EVP_PKEY_free);
    if (!key) return false;
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context) throw std::runtime_error("cannot start a signature check");
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        throw std::runtime_error("cannot start a signature check");
    // OpenSSL answers 0 for a mismatch and may answer a negative value for other errors, which
    // would convert to true; comparing with 1 rejects both.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

}  // namespace vtl::platform
