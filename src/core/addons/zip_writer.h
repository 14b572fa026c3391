// ZIP archives written in memory, for the previous versions of addons the launcher keeps. One call,
// any thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vtl::core::addons {

/// A ZIP archive holding `files` (name with "/" separators, bytes), deflated, in their order.
/// Throws std::runtime_error when the archive cannot be made.
std::string zip_files(const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace vtl::core::addons
