#include "core/machine/folder_lock.h"

#include <optional>
#include <string>

#include "base/errors.h"

namespace vtl::core::machine {

platform::FileLock lock_game_folder(const std::filesystem::path& root) {
    std::optional<platform::FileLock> lock = platform::FileLock::try_acquire(root / std::string(FOLDER_LOCK));
    if (!lock) throw FolderBusy();
    return std::move(*lock);
}

}  // namespace vtl::core::machine
