// The staging folder inside AddOns where a new version of an addon is written whole before it is swapped
// in, and the journal that lets the next call finish or undo a swap that a crash interrupted. Callers
// hold state_lock().
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/addons/state.h"

namespace vtl::core::addons {

/// The staging folder's name inside the AddOns folder. The game lists only folders holding a .toc of
/// their own name, so it never sees this one.
inline constexpr std::string_view STAGING = ".vantorel-staging";

/// What a swap is about to do: the folders it may move out of AddOns into staging/old, the folders it
/// moves in from staging/new, and the record that marks it done once the state holds it.
struct Journal {
    std::string id;
    std::vector<std::string> old_folders;
    std::vector<std::string> new_folders;
    Record record;
};

/// Writes the journal into the staging folder (atomically) before the first move.
/// Throws std::system_error.
void write_journal(const std::filesystem::path& staging, const Journal& journal);

/// Clears up what an interrupted install left in the AddOns folder, so that one whole version of the
/// addon is in place and the state tells the truth about it: without a journal no move was made and the
/// staging folder goes; with one, a swap whose record reached the state is kept, and any other is
/// undone (the new folders leave, the old ones come back). Never throws; a folder that cannot be moved
/// back keeps the staging folder for the next call.
void recover(const std::filesystem::path& addons) noexcept;

}  // namespace vtl::core::addons
