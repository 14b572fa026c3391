/*
 * Copies the argument bytes unchanged and leaves the standard streams as they are.
 */
#include "platform/program.h"

namespace vtl::platform {

std::vector<std::string> utf8_args(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void binary_stdio() noexcept {}

}  // namespace vtl::platform
