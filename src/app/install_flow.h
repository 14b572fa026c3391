// The jobs that put things in place: the game's install, verify, update and repair, and the launcher's
// own update. Each runs on the bridge's job worker and reports through the job record.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/shared.h"
#include "core/delivery/installer.h"
#include "core/delivery/manifest.h"
#include "core/delivery/self_update.h"
#include "core/machine/install_folder.h"

namespace vtl::app {

/// How a job finds what to rebuild: a survey of what is there, or none (every file is rebuilt).
using Check = std::optional<core::delivery::SurveyMode>;

/// Makes the checked folder `chosen` match the published manifest (fetched first when the bridge has
/// none, and the folder then validated again against its size): surveys what is there as `check` says
/// (every file is rebuilt without a survey), downloads and puts in place what is missing or differs,
/// writes the realm list, settles the launcher into the folder (shortcuts, desktop one when `desktop`)
/// and records the folder and version in the settings. Throws RuntimeFailure when there is no manifest,
/// FolderRefused when the folder cannot take the game (InstallFolder::require_usable); else what the
/// installer throws.
void install_game(const std::shared_ptr<Api::Shared>& shared, const core::machine::InstallFolder& chosen,
                  bool desktop, Check check);

/// install_game() into the game folder the settings record, checked here, without a desktop shortcut:
/// the update and the repair.
void install_recorded_game(const std::shared_ptr<Api::Shared>& shared, Check check);

/// Works out what an update of the installed game to the published manifest would download (a quick
/// survey, then a look at the chunks the disk already holds) and keeps it for the state record; forgets
/// it when the game is not behind or a job is running. Never throws: a failure leaves the size unknown.
void reckon_update(const std::shared_ptr<Api::Shared>& shared) noexcept;

/// Downloads the launcher `offer` names, checks it, starts its setup program and closes the window
/// soon after. Throws what core::delivery::download_launcher throws.
void update_launcher(const std::shared_ptr<Api::Shared>& shared, const core::delivery::LauncherOffer& offer);

/// The published manifest's total bytes; absent without a manifest.
std::optional<std::uint64_t> published_bytes(const std::shared_ptr<const core::delivery::Manifest>& manifest);

}  // namespace vtl::app
