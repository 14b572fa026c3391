/*
 * Tries the lock file once without waiting and turns a held lock into FolderBusy, which
 * lock_for_change builds on.
 */
#include "core/machine/folder_lock.h"

#include <optional>
#include <string>
#include <system_error>

#include "base/errors.h"

namespace vtl::core::machine {

platform::FileLock lock_game_folder(const std::filesystem::path& root) {
    std::optional<platform::FileLock> lock = platform::FileLock::try_acquire(root / std::string(FOLDER_LOCK));
    if (!lock) throw FolderBusy(root);
    return std::move(*lock);
}

std::optional<platform::FileLock> lock_for_change(const std::filesystem::path& root) {
    std::error_code ec;
    if (!std::filesystem::is_directory(root, ec)) return std::nullopt;
    try {
        return lock_game_folder(root);
    } catch (const std::system_error&) {
        // FolderBusy is not caught here, so an absent lock never means that another writer holds
        // the folder.
        return std::nullopt;
    }
}

}  // namespace vtl::core::machine
