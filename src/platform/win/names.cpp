// Windows' file systems ignore letter case themselves: every name is found as it is asked for.
#include "platform/names.h"

namespace vtl::platform {

CasePath find_any_case(const std::filesystem::path& root, const std::filesystem::path& relative) {
    return {root / relative, {}};
}

std::filesystem::path any_case(const std::filesystem::path& root, const std::filesystem::path& relative) {
    return root / relative;
}

bool names_keep_case() noexcept { return false; }

}  // namespace vtl::platform
