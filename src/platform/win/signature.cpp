// Windows 10's CNG offers no Ed25519, and the Windows build links no other crypto library: a build that
// asks for signed feeds refuses them here rather than trusting them unchecked.
#include "platform/signature.h"

#include <system_error>

namespace vtl::platform {

bool ed25519_verify(std::string_view, std::string_view, std::string_view) {
    throw std::system_error(std::make_error_code(std::errc::not_supported),
                            "Ed25519 signatures cannot be checked in this build");
}

}  // namespace vtl::platform
