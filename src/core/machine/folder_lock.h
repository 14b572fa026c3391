// The game folder's lock: one writer at a time in a game folder (an install, verify, update, repair or
// uninstall; an addon install, update, removal or roll back; a restore or import of the game settings;
// Play's writing of WTF; the UI switch), whichever launcher, tool or job asks. It never waits, so it
// cannot deadlock with any other lock: a writer that finds it held is refused with nothing written.
// Stateless; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/lock.h"

namespace vtl::core::machine {

/// The lock file inside a game folder. It is the launcher's own and stays in the folder.
inline constexpr std::string_view FOLDER_LOCK = ".vantorel-lock";

/// Takes the exclusive lock of the existing game folder `root` without waiting; it is held while the
/// answer lives. Throws FolderBusy when another process or job holds it, std::system_error when the
/// lock file cannot be made.
platform::FileLock lock_game_folder(const std::filesystem::path& root);

/// As lock_game_folder, for a change whose own writes meet the folder's rights: absent when `root` is
/// not a folder, or when no lock file can be made there (a folder the user may not write; the change
/// then says so in its own words). Throws FolderBusy.
std::optional<platform::FileLock> lock_for_change(const std::filesystem::path& root);

}  // namespace vtl::core::machine
