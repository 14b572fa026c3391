/*
 * Checks Ed25519 signing from three sides: against a published example, against inputs with one
 * thing changed, and with freshly made keys. The example's constants are shared by the first two
 * tests. Verification answers a plain false on bad input of whatever length, while signing with a
 * seed of the wrong length throws.
 */
#include "platform/signature.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace vtl::platform {
namespace {

std::string bytes(std::string_view hex) { return *bytes_of_hex(hex); }

// The second example of RFC 8032 (section 7.1): a one-byte message.
const std::string SEED = bytes("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb");
const std::string PUBLIC_KEY = bytes("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
const std::string MESSAGE = "\x72";
const std::string SIGNATURE = bytes(
    "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
    "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");

TEST(Ed25519, MakesAndChecksThePublishedExample) {
    // Compared as hex, so a mismatch prints readable digits and not raw bytes.
    EXPECT_EQ(hex_of(ed25519_keys_of(SEED).public_key), hex_of(PUBLIC_KEY));
    EXPECT_EQ(hex_of(ed25519_sign(SEED, MESSAGE)), hex_of(SIGNATURE));
    EXPECT_TRUE(ed25519_verify(PUBLIC_KEY, MESSAGE, SIGNATURE));
}

TEST(Ed25519, RefusesAnythingChanged) {
    // Takes the text by value, so the shared constant stays intact. Flipping the lowest bit of
    // byte 40 changes the second half of the 64-byte signature.
    auto flipped = [](std::string text, std::size_t at) {
        text[at] = static_cast<char>(text[at] ^ 1);
        return text;
    };
    struct Case {
        const char* name;
        std::string key, message, signature;
    };
    // The wrong lengths here are 63, 65 and 0 bytes for the signature and 31 for the key.
    const Case cases[] = {
        {"another message", PUBLIC_KEY, "\x73", SIGNATURE},
        {"a longer message", PUBLIC_KEY, MESSAGE + " ", SIGNATURE},
        {"a changed signature", PUBLIC_KEY, MESSAGE, flipped(SIGNATURE, 40)},
        {"another key", ed25519_new_keys().public_key, MESSAGE, SIGNATURE},
        {"a short signature", PUBLIC_KEY, MESSAGE, SIGNATURE.substr(0, 63)},
        {"a long signature", PUBLIC_KEY, MESSAGE, SIGNATURE + "x"},
        {"a short key", PUBLIC_KEY.substr(1), MESSAGE, SIGNATURE},
        {"no signature", PUBLIC_KEY, MESSAGE, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(ed25519_verify(c.key, c.message, c.signature));
    }
}

TEST(Ed25519, NewKeysAreEachTheirOwnAndSign) {
    const Ed25519Keys a = ed25519_new_keys();
    const Ed25519Keys b = ed25519_new_keys();
    EXPECT_NE(a.seed, b.seed);
    // The seed alone is enough to get the public key back.
    EXPECT_EQ(a.public_key, ed25519_keys_of(a.seed).public_key);
    const std::string signature = ed25519_sign(a.seed, "manifest");
    EXPECT_TRUE(ed25519_verify(a.public_key, "manifest", signature));
    EXPECT_FALSE(ed25519_verify(b.public_key, "manifest", signature));
    // Dropping the first byte leaves the seed one byte short.
    EXPECT_THROW(ed25519_sign(a.seed.substr(1), "manifest"), std::invalid_argument);
}

}  // namespace
}  // namespace vtl::platform
