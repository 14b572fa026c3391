// The addon commands of the page: the list, install, removal, adoption and roll back, each on the
// page's call thread with no job and no progress, and the job that updates every installed addon.
#pragma once

#include <memory>
#include <string_view>

#include "app/shared.h"
#include "base/json.h"

namespace vtl::app {

/// The catalogue's addons with what is installed of each (and the version a roll back returns to), and
/// the folders in AddOns the launcher did not install.
vtl::Value addon_list(const std::shared_ptr<Api::Shared>& shared);
/// Installs the catalogue's addon `addon_id`, the player's settings saved first.
vtl::Value addon_install(const std::shared_ptr<Api::Shared>& shared, std::string_view addon_id);
/// Removes the addon `addon_id`, unless an installed addon requires it.
vtl::Value addon_remove(const std::shared_ptr<Api::Shared>& shared, std::string_view addon_id);
/// Puts back the version of `addon_id` that the last install replaced.
vtl::Value addon_roll_back(const std::shared_ptr<Api::Shared>& shared, std::string_view addon_id);
/// Records the player's own folders that the catalogue's entry names as that addon, then installs the
/// catalogue's version over them (the player's kept for a roll back).
vtl::Value addon_adopt(const std::shared_ptr<Api::Shared>& shared, std::string_view addon_id);
/// Starts the job "addons": every installed addon with a newer catalogue version, one after another.
vtl::Value addon_update_all(const std::shared_ptr<Api::Shared>& shared);
/// Opens the game's AddOns folder; false when there is none.
bool open_addons_folder(const std::shared_ptr<Api::Shared>& shared);

}  // namespace vtl::app
