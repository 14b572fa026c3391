// Playing through Wine (Linux) and from Steam: what Wine and prefix a Play uses, Wine's configuration
// for the game, the folder of the start logs, and the launcher as a non-Steam shortcut. The page's call
// threads.
#pragma once

#include <memory>

#include "app/shared.h"
#include "base/json.h"
#include "core/settings/config.h"

namespace vtl::app {

/// Whether a Play with `settings` makes the Wine prefix first, which takes a while: the page then says so.
bool wine_first_start(const core::settings::Settings& settings);
/// The Wine program, its version and the prefix a Play uses; {needed: false} where no Wine is needed.
vtl::Value wine_info(const std::shared_ptr<Api::Shared>& shared);
/// Starts Wine's configuration for the game's prefix.
vtl::Value open_wine_config(const std::shared_ptr<Api::Shared>& shared);
/// Opens the folder of the start logs, made first; false when it cannot be made.
bool open_logs_folder();
/// The launcher as a non-Steam shortcut for every Steam user of this machine.
vtl::Value add_to_steam(const std::shared_ptr<Api::Shared>& shared);

}  // namespace vtl::app
