// Addon folders in a game folder's AddOns folder that the launcher did not install (the player's own,
// or another tool's): listed, never touched, and adopted on request when a catalogue entry names them.
// Any thread; adopt() takes state_lock().
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/addons/catalogue.h"

namespace vtl::core::addons {

/// A folder no record names, and the catalogue entry that names it with a .toc of its own name inside
/// (empty when none does).
struct Unrecorded {
    std::string folder;
    std::string adoptable;
};

/// Every folder in the AddOns folder that no record of the state names, sorted without regard to case;
/// the game's own modules, the realm's first-party addons, links and the launcher's staging folder are
/// left out. Never throws.
std::vector<Unrecorded> unrecorded(const std::filesystem::path& install_root,
                                   const std::vector<Entry>& entries);

/// Records the unrecorded folders that `entry` names as that addon, with no version, so that an install
/// of the catalogue's version may replace them (and a roll back bring them back). Throws AddonError when
/// the addon is already recorded or none of its folders is there unrecorded with its .toc, and the file
/// system's error when the state cannot be saved.
void adopt(const std::filesystem::path& install_root, const Entry& entry);

/// Undoes adopt() for `id` when the record is still the adoption's own (no version, no install time);
/// an install that recorded the addon since is kept. Throws the file system's error when the state
/// cannot be saved.
void unadopt(std::string_view id);

}  // namespace vtl::core::addons
