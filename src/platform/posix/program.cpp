#include "platform/program.h"

#include "platform/posix/built_in.h"

namespace vtl::platform {

void restrict_library_search() noexcept {}

std::vector<std::string> utf8_args(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void binary_stdio() noexcept {}

std::optional<std::string_view> built_in_file(std::string_view name) noexcept {
    // Unresolved weak declarations have the address zero: this program carries no files.
    if (&detail::BUILT_IN_FILE_COUNT == nullptr || detail::BUILT_IN_FILES == nullptr) return std::nullopt;
    for (std::size_t i = 0; i < detail::BUILT_IN_FILE_COUNT; ++i)
        if (detail::BUILT_IN_FILES[i].name == name) return detail::BUILT_IN_FILES[i].bytes;
    return std::nullopt;
}

}  // namespace vtl::platform
