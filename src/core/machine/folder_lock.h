// The game folder's lock: one install, verify, update, repair or uninstall at a time in a folder,
// whichever launcher, tool or job asks. Stateless; any thread.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/lock.h"

namespace vtl::core::machine {

/// The lock file inside a game folder. It is the launcher's own and stays in the folder.
inline constexpr std::string_view FOLDER_LOCK = ".vantorel-lock";

/// Takes the exclusive lock of the existing game folder `root` without waiting; it is held while the
/// answer lives. Throws FolderBusy when another process or job holds it, std::system_error when the
/// lock file cannot be made.
platform::FileLock lock_game_folder(const std::filesystem::path& root);

}  // namespace vtl::core::machine
