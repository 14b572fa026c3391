// The parts of SHA-256 support that do not depend on the platform's hashing library.
#include "platform/sha256.h"

#include "base/text.h"

namespace vtl::platform {

std::string to_hex(const Digest& digest) {
    return hex_of(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace vtl::platform
