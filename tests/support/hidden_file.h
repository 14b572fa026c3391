// Marks a file hidden the way the system's own tools do, for tests of what skips hidden files.
#pragma once

#include <filesystem>

namespace vtl::test {

/// Sets the hidden attribute (Windows), or Samba's DOS attribute saying hidden (Linux). False when the
/// file system cannot hold it (Linux without user extended attributes).
bool mark_hidden(const std::filesystem::path& path);

}  // namespace vtl::test
