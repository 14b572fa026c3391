// Directory junctions for the Windows tests (Windows build only; Wine 8 cannot make them).
#pragma once

#include <filesystem>

namespace vtl::test {

/// Makes the empty folder `link` a directory junction to `target`. Throws std::runtime_error.
void make_junction(const std::filesystem::path& link, const std::filesystem::path& target);

}  // namespace vtl::test
