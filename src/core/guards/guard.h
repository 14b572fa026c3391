// The launch-time guards of the first-party UI: the discovery of shipped addons, the purge of stale
// copies and the valve, run in that order before every start of the client. Runs on the thread of the
// Play command, one call at a time.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/guards/purge.h"
#include "core/guards/valve.h"
#include "core/settings/config.h"

namespace vtl::core::guards {

/// Persists the whole settings record; may throw std::system_error (or filesystem_error).
using SaveSettings = std::function<void(const settings::Settings&)>;

/// What before_launch did: the discovery, the purge and the valve.
struct GuardReport {
    std::vector<std::string> shipped;  // shipped spellings, sorted by lower-cased name
    std::vector<std::string> errors;   // discovery errors
    PurgeReport purge;
    ValveReport valve;

    friend bool operator==(const GuardReport&, const GuardReport&) = default;
};

/// The guards a launch runs: the discovery once, the purge, then the valve as `settings.ui_valve` says,
/// storing each new ownership record in settings.ui_valve_owned and saving the settings through
/// `save_settings`. A failing settings save becomes the valve's one error; the launch may go on.
/// Throws StaleCopyInUse from the purge (the game must then not start), and the discovery's
/// filesystem_error when the Data folder cannot be listed.
GuardReport before_launch(const std::filesystem::path& install_root, settings::Settings& settings,
                          const SaveSettings& save_settings = {});

}  // namespace vtl::core::guards
