// The launch-time guards of the first-party UI: which first-party addons the install's archives ship,
// the purge of stale loose copies that would shadow them, and the AddOns.txt valve that disables them
// for every character while recording exactly which lines it owns. Plain functions without state; they
// run on the thread of the Play or switch command and assume one call at a time.
#pragma once

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/addons_txt.h"
#include "core/config.h"
#include "base/json.h"

namespace vtl::core {

/// An entry of this name directly in the install folder (file or folder) switches the purge off.
inline constexpr std::string_view DEV_MARKER = "vantorel-ui-dev";
/// The holding folder, relative to the install folder, and its name as messages show it.
inline constexpr std::string_view PURGE_DIR = "Interface/VantorelPurged";
inline constexpr std::string_view PURGE_LABEL = "Interface\\VantorelPurged";

/// What shipped_addons found: the map, and one text per archive that could not be read or named.
/// A non-empty error list means the map may be incomplete; it never means "nothing shipped".
struct Discovery {
    ShippedMap shipped;
    std::vector<std::string> errors;
};

/// What purge did.
struct PurgeReport {
    std::string skipped;                    // empty, or why the purge did nothing
    std::vector<std::string> removed;       // folders moved out of Interface\AddOns, in the order processed
    std::vector<std::string> kept_unknown;  // first-party folders that no shipped archive holds
    std::size_t leftover = 0;               // entries still in the holding folder after the last sweep
    std::vector<std::string> errors;        // discovery errors, when the purge ran the discovery itself

    friend bool operator==(const PurgeReport&, const PurgeReport&) = default;
};

/// The ownership record: which lines of which AddOns.txt files the valve wrote, and in which install
/// folder. Stored in the settings under ui_valve_owned (see to_value and clean_ownership).
struct Ownership {
    std::string root;                        // empty when the record owns nothing
    std::map<std::string, FileEntry> files;  // "/"-separated path relative to root -> entry

    friend bool operator==(const Ownership&, const Ownership&) = default;
};

/// Persists a new ownership record; may throw std::system_error (or filesystem_error).
using SaveOwnership = std::function<void(const Ownership&)>;
/// Persists the whole settings record; may throw std::system_error (or filesystem_error).
using SaveSettings = std::function<void(const Settings&)>;

/// What the valve did. An engage report has `on` true and fills every field; a release report has `on`
/// false and fills only `changed` and `errors`.
struct ValveReport {
    bool on = false;
    std::vector<std::string> shipped;          // shipped spellings, sorted by lower-cased name
    std::size_t characters = 0;                // character folders found
    std::vector<std::string> changed;          // relative paths written or deleted, sorted
    std::vector<std::string> player_disabled;  // "{file}: {addon}" for addons the player had disabled
    std::vector<std::string> errors;

    friend bool operator==(const ValveReport&, const ValveReport&) = default;
};

/// What before_launch did: the discovery, the purge and the valve.
struct GuardReport {
    std::vector<std::string> shipped;  // shipped spellings, sorted by lower-cased name
    std::vector<std::string> errors;   // discovery errors
    PurgeReport purge;
    ValveReport valve;

    friend bool operator==(const GuardReport&, const GuardReport&) = default;
};

// Shipped addons and the stale-copy purge.

/// The first-party addons that the band-V patch archives directly in install_root\Data ship, read from
/// their listfiles. An archive that cannot be read or has no listfile adds an error and no names.
/// Throws std::filesystem::filesystem_error only when the Data folder exists but cannot be listed.
Discovery shipped_addons(const std::filesystem::path& install_root);

/// True when the dev marker exists directly in the install folder.
bool dev_mode(const std::filesystem::path& install_root);

/// Moves every loose first-party folder of Interface\AddOns that has a shipped counterpart into the
/// holding folder and deletes it there. Runs the discovery when `shipped` is absent. Never works through
/// a link standing for Interface or Interface\AddOns. Throws StaleCopyInUse, after every folder was
/// tried, when any stale copy could not be moved.
PurgeReport purge(const std::filesystem::path& install_root, const std::optional<ShippedMap>& shipped = {});

// The AddOns.txt valve.

/// Every install_root\WTF\Account\{account}\{realm}\{character} folder, sorted by account, realm and
/// character (each by lower-cased name); SavedVariables folders are no realm and no character.
std::vector<std::filesystem::path> character_dirs(const std::filesystem::path& install_root);

/// The ownership record from its stored form, whatever a hand-edited settings file made of it.
Ownership clean_ownership(const Value& stored);
/// The stored form: bytes that are not UTF-8 travel as the code points U+DC80 to U+DCFF.
Value to_value(const Ownership& record);

/// Brings every character's AddOns.txt in line with the setting: engage when `on`, release otherwise.
std::pair<Ownership, ValveReport> reconcile(const std::filesystem::path& install_root, bool on,
                                            const Value& stored, const SaveOwnership& save = {},
                                            const std::optional<ShippedMap>& shipped = {});

/// Puts "{addon}: disabled" for every shipped addon into every character's AddOns.txt, recording the
/// lines it replaces. Saves the record (when `save` is given) before the first file is written and
/// again at the end; a failing save leaves at once with its error. Per-file failures go to the report.
std::pair<Ownership, ValveReport> engage(const std::filesystem::path& install_root, const Ownership& record,
                                         const SaveOwnership& save = {},
                                         const std::optional<ShippedMap>& shipped = {});

/// Gives every AddOns.txt of the record back what the valve replaced, working only in the record's own
/// root and only on AddOns.txt files below its WTF\Account folder. A failing save leaves at once.
std::pair<Ownership, ValveReport> release(const Ownership& record, const SaveOwnership& save = {});

/// The guards a launch runs: the discovery once, the purge, then the valve as `settings.ui_valve` says,
/// storing each new ownership record in settings.ui_valve_owned and saving the settings through
/// `save_settings`. A failing settings save becomes the valve's one error; the launch may go on.
/// Throws StaleCopyInUse from the purge (the game must then not start), and the discovery's
/// filesystem_error when the Data folder cannot be listed.
GuardReport before_launch(const std::filesystem::path& install_root, Settings& settings,
                          const SaveSettings& save_settings = {});

/// "{kind}: {reason}" for a file-system error: the kind's short name and the system's text for the
/// error, or the whole error text when the system gives none.
std::string fs_failure(const std::system_error& error);

// Steps of the purge and the valve, shared with their tests.

/// The time stamp of the moment `when` in local time: "20260924-153012".
std::string _stamp(std::time_t when);
/// The name in the holding folder for a moved folder: "{folder}.{stamp}", or "{folder}.{stamp}.{n}"
/// from n = 2 on while an entry of the name exists (a dangling link counts), with a fresh stamp per try.
std::filesystem::path _purge_target(const std::filesystem::path& holding, std::string_view folder,
                                    const std::function<std::string()>& stamp);
/// Makes the holding folder a plain folder (removing a link in its place first): empty text, or why not.
std::string _purge_root_ready(const std::filesystem::path& holding);
/// Deletes what it can inside the holding folder, and the folder itself once empty; never follows a
/// link. Answers the number of entries that were still in it.
std::size_t _sweep(const std::filesystem::path& holding);
/// `path` relative to `root` with "/" as separator.
std::string _rel(const std::filesystem::path& root, const std::filesystem::path& path);
/// True when both are non-empty and name the same folder the way Windows compares paths.
bool _same_root(std::string_view a, std::string_view b);
/// The file a record's relative path names below its root, or no value unless it is an AddOns.txt of a
/// character folder below {root}\WTF\Account.
std::optional<std::filesystem::path> _full(std::string_view root, std::string_view relative);

}  // namespace vtl::core
