// The player's settings as one ZIP outside the game folder: the copy an uninstall leaves in the
// documents folder. One call, any thread.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>

namespace vtl::core::snapshots {

/// The file a copy made on the local day of `when` takes in `folder`: "Vantorel settings YYYY-MM-DD.zip",
/// or "Vantorel settings YYYY-MM-DD (2).zip" and on when that name is taken.
std::filesystem::path export_path(const std::filesystem::path& folder, std::time_t when);

/// Writes the WTF tree of `install_root`, as it is on disk, as one ZIP into `folder` (made when missing),
/// its entries the tree's relative paths with "/"; links are never followed. Answers the file written.
/// Throws std::runtime_error with a sentence naming the folder when the copy cannot be made; nothing in
/// the game folder is touched either way.
std::filesystem::path export_settings(const std::filesystem::path& install_root,
                                      const std::filesystem::path& folder);

}  // namespace vtl::core::snapshots
