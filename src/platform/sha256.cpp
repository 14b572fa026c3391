// The parts of SHA-256 support that do not depend on the platform's hashing library.
#include "platform/sha256.h"

namespace vtl::platform {

std::string to_hex(const Digest& digest) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out(digest.size() * 2, '0');
    for (std::size_t i = 0; i < digest.size(); ++i) {
        out[2 * i] = DIGITS[digest[i] >> 4];
        out[2 * i + 1] = DIGITS[digest[i] & 15];
    }
    return out;
}

}  // namespace vtl::platform
