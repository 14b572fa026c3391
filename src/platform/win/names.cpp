// Windows' file systems ignore letter case themselves: every name is found as it is asked for.
#include "platform/names.h"

namespace vtl::platform {

CasePath find_any_case(const std::filesystem::path& root, const std::filesystem::path& relative) {
    return {any_case(root, relative), {}};
}

// Callers write relative paths with "/"; the path a Windows program shows uses "\" throughout.
std::filesystem::path any_case(const std::filesystem::path& root, const std::filesystem::path& relative) {
    return root / std::filesystem::path(relative).make_preferred();
}

bool names_keep_case() noexcept { return false; }

}  // namespace vtl::platform
