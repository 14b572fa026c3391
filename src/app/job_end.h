// What the player is told when a long job ends while the launcher's window is not in front: the job's
// outcome in one sentence, handed to the window (app/api.h Window::attention).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/api.h"
#include "app/jobs.h"

namespace vtl::app {

/// The sentence for the end of `job`: "The game is installed." (install, adopting a folder, repair),
/// "The update is done." (update, addon Update all), or the first sentence of its error. Absent for a
/// job the player ended (Cancelled.), one still running, and the launcher's own update, which restarts.
std::optional<std::string> ending_text(const JobRecord& job);

/// The first sentence of `text`: up to the first ".", "!" or "?" followed by a blank, or all of it.
std::string first_sentence(std::string_view text);

/// What a job started for the bridge tells when it ends: its ending_text, to the bridge's window if
/// there is one by then. Holds the bridge's state weakly.
Jobs::Ended tell_window(const std::shared_ptr<Api::Shared>& shared);

}  // namespace vtl::app
