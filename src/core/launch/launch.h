// The launch sequence: makes everything true on disk that the client needs at its start (guards, realm
// lists, session file, Config.wtf), then starts it. Runs on the thread of whichever caller needs it
// (Play, the install job), one launch per install folder at a time.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/guards/guard.h"
#include "core/launch/exit_waits.h"
#include "core/launch/session.h"
#include "core/settings/config.h"
#include "platform/process.h"

namespace vtl::core::launch {

/// What a launch is asked to do.
struct LaunchRequest {
    std::string account;     // the account name for the login screen; empty: left as Config.wtf has it
    std::string password;    // with an account name: log in with it (autologin); empty: no session file
    std::string realm_host;  // empty: REALM_HOST
    /// The caller's settings record; the guards update its ui_valve_owned. Absent: the settings file is
    /// loaded, and saved through settings::save.
    settings::Settings* settings = nullptr;
    /// Persists the settings record after the guards changed it; absent with a record: not persisted.
    guards::SaveSettings save;
};

/// What prepare did.
struct PrepareRecord {
    std::vector<std::filesystem::path> realmlists;  // as set_realmlist answered
    bool account = false;                           // an account name was given
    bool autologin = false;                         // the session file was written
    std::vector<std::string> cvars_skipped;         // as set_cvars answered
    guards::GuardReport ui;                         // the launch-time guards' report
    std::vector<std::string> case_twins;            // as case_twins answered: client files spelled twice
};

/// A started client and what was prepared for it.
struct Launched {
    platform::Process process;
    PrepareRecord prepared;
    std::filesystem::path log;  // through Wine: the log of this start; else empty
};

/// Makes everything true on disk that the client needs at its start: removes both carriers, runs the
/// launch-time guards, writes the realm lists, writes the session file when an account name and a
/// password are given, and merges realmList (and accountName) into Config.wtf. Throws StaleCopyInUse
/// from the guards before anything else was written, or a file-system error (std::system_error or
/// filesystem_error); a session file written before such an error is scrubbed again.
PrepareRecord prepare(const std::filesystem::path& install_root, const LaunchRequest& request);

/// Prepares and starts Wow.exe in `install_root`, with no arguments and holding none of our handles.
/// A Windows program on Linux runs through Wine (the `wine` setting) in its own prefix (the
/// `wine_prefix` setting, else the launcher's own for this folder, made here on the first start), its
/// output and Wine's in a new start log. With autologin, starts the strip thread and adds its first
/// removal to `exit_waits`. Throws std::system_error (no_such_file_or_directory, its text the
/// executable's path) before touching anything when Wow.exe is missing, WineError (WINE_MISSING) before
/// touching anything when Wine is, and whatever the prefix, prepare or the start throws.
Launched launch(const std::filesystem::path& install_root, const LaunchRequest& request,
                ExitWaits& exit_waits, const StripTiming& timing = {});

}  // namespace vtl::core::launch
