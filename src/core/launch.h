// Game launch: points the client at the realm through its realm lists, merges CVars into its
// Config.wtf (keeping every line of the player's it does not set), puts the autologin session carrier
// on the disk and takes it off again, and starts the client. Plain functions without state; they run on
// the thread of whichever caller needs them (Play, the install job, the strip thread), one launch per
// install folder at a time.
#pragma once

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/config.h"
#include "core/exit_waits.h"
#include "core/uivalve.h"
#include "platform/process.h"

namespace vtl::core {

/// CVars to merge, in order: a value to set, or std::nullopt to remove the CVar.
using CvarChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

/// What set_cvars did.
struct CvarMerge {
    std::filesystem::path config;      // Config.wtf
    std::vector<std::string> skipped;  // names whose value Config.wtf cannot carry; now absent from it
};

/// The locale folders of `install_root`\Data (enUS, deDE, ...) as spelled on disk, in listing order.
/// Empty when Data is missing or not a folder; throws std::filesystem::filesystem_error when Data is
/// there but cannot be listed.
std::vector<std::string> locales(const std::filesystem::path& install_root);

/// Points every realm list the client may read (Data\{locale}\realmlist.wtf, then realmlist.wtf in the
/// install folder) at `host`, and answers those that now hold the realm line. A target that cannot be
/// read or written is left out; throws only as locales() does, before anything is written, or
/// std::invalid_argument when `host` holds a line break.
std::vector<std::filesystem::path> set_realmlist(const std::filesystem::path& install_root,
                                                 std::string_view host);

/// install_root\WTF\Config.wtf.
std::filesystem::path config_wtf(const std::filesystem::path& install_root);

/// True when Config.wtf can carry `value`: no double quote, no CR and no LF.
bool representable(std::string_view value) noexcept;

/// Merges `changes` into Config.wtf and rewrites it in its normal form, creating WTF and the file when
/// missing. A value that is not representable (or a name that cannot be written) is skipped and its CVar
/// removed. Throws std::system_error when Config.wtf exists but cannot be read (the file is then left
/// as it is) or when the new file cannot be written.
CvarMerge set_cvars(const std::filesystem::path& install_root, const CvarChanges& changes);

// ---- The autologin session carrier
//
// The client cannot log in from its command line; the realm's login script reads the credentials from
// a loose file (the session file) or, as a fallback, from a CVar, and empties both before it logs in.
// The launcher writes only the file, removes both before every start, and removes both again once the
// client has had them.

/// The Config.wtf carrier: never written by the launcher, always removed when found.
inline constexpr std::string_view SESSION_CVAR = "vantorelSession";
/// While the client runs, the carriers come off the disk this long after its start.
inline constexpr std::chrono::milliseconds STRIP_AFTER{25'000};
/// How often the strip thread looks whether the client has ended.
inline constexpr std::chrono::milliseconds STRIP_POLL{500};

/// The strip thread's timing; the product keeps the defaults.
struct StripTiming {
    std::chrono::milliseconds after = STRIP_AFTER;
    std::chrono::milliseconds poll = STRIP_POLL;
};

/// install_root\Interface\GlueXML\VantorelSession.lua.
std::filesystem::path session_lua(const std::filesystem::path& install_root);

/// `value` as a Lua string literal that gives back exactly that value and nothing else: backslashes
/// doubled, double quotes escaped, CR and LF removed, other control characters as three-digit decimal
/// escapes. Other characters are kept as they are (the file's encoding turns those outside Latin-1
/// into "?").
std::string _lua_string(std::string_view value);

/// Writes the session file (three lines, CR LF, Latin-1) holding `account` and `password`, creating
/// Interface\GlueXML when missing; an earlier session file is scrubbed first. Answers its path. Throws
/// std::system_error (or filesystem_error); whatever was written is then scrubbed again.
std::filesystem::path write_session_lua(const std::filesystem::path& install_root, std::string_view account,
                                        std::string_view password);

/// Overwrites the session file with spaces, syncs and deletes it; true when it was there and is gone.
/// A link in its place is removed, never written through. Never throws: false when the file is missing
/// or cannot be scrubbed or deleted (it may then remain).
bool clear_session_lua(const std::filesystem::path& install_root) noexcept;

/// Removes both carriers: the session file, and SESSION_CVAR from Config.wtf (rewritten only when it
/// held the CVar). True when either was found and removed. Throws std::system_error (or
/// filesystem_error) when Config.wtf cannot be read or rewritten.
bool remove_session(const std::filesystem::path& install_root);

/// The strip thread's body: removes both carriers at the client's end or `timing.after` after now,
/// whichever comes first, then fulfils `first_removal`; when the client was still running, waits for
/// its end without a time limit and removes both once more, because the client rewrites Config.wtf
/// from memory when it exits. Without a watch the client counts as running and the second removal is
/// left out. Owns everything it touches; never throws (a failure is written to the error stream, and
/// `first_removal` is then broken, which ends its wait as well).
void _strip_later(std::filesystem::path install_root, std::optional<platform::Process::Watch> client,
                  StripTiming timing, std::promise<void> first_removal) noexcept;

// ---- The launch sequence

/// What a launch is asked to do.
struct LaunchRequest {
    std::string account;     // the account name for the login screen; empty: left as Config.wtf has it
    std::string password;    // with an account name: log in with it (autologin); empty: no session file
    std::string realm_host;  // empty: REALM_HOST
    /// The caller's settings record; the guards update its ui_valve_owned. Absent: the settings file is
    /// loaded, and saved through core::save.
    Settings* settings = nullptr;
    /// Persists the settings record after the guards changed it; absent with a record: not persisted.
    SaveSettings save;
};

/// What prepare did.
struct PrepareRecord {
    std::vector<std::filesystem::path> realmlists;  // as set_realmlist answered
    bool account = false;                           // an account name was given
    bool autologin = false;                         // the session file was written
    std::vector<std::string> cvars_skipped;         // as set_cvars answered
    GuardReport ui;                                 // the launch-time guards' report
};

/// A started client and what was prepared for it.
struct Launched {
    platform::Process process;
    PrepareRecord prepared;
};

/// Makes everything true on disk that the client needs at its start: removes both carriers, runs the
/// launch-time guards, writes the realm lists, writes the session file when an account name and a
/// password are given, and merges realmList (and accountName) into Config.wtf. Throws StaleCopyInUse
/// from the guards before anything else was written, or a file-system error (std::system_error or
/// filesystem_error); a session file written before such an error is scrubbed again.
PrepareRecord prepare(const std::filesystem::path& install_root, const LaunchRequest& request);

/// Prepares and starts Wow.exe in `install_root`, with no arguments and holding none of our handles.
/// With autologin, starts the strip thread and adds its first removal to `exit_waits`. Throws
/// std::system_error (no_such_file_or_directory, its text the executable's path) before touching
/// anything when Wow.exe is missing, and whatever prepare or the start throws.
Launched launch(const std::filesystem::path& install_root, const LaunchRequest& request,
                ExitWaits& exit_waits, const StripTiming& timing = {});

}  // namespace vtl::core
