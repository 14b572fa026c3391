// Paths as UTF-8 text and back, the same on every system (std::string paths would use the Windows
// code page). Stateless; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vtl::core {

/// The path as UTF-8 text (on Linux: its bytes).
inline std::string path_text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

/// The path that UTF-8 text names.
inline std::filesystem::path text_path(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace vtl::core
