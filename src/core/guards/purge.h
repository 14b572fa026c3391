// The purge of stale loose copies of first-party addons: which addons the install's archives ship, and
// moving the loose folders that would shadow them out of Interface\AddOns. Plain functions without
// state; they run on the thread of the Play or switch command and assume one call at a time.
#pragma once

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/guards/addons_txt.h"

namespace vtl::core::guards {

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

/// The system's text for a file-system error as a clause for the player's sentence, begun in lower case
/// ("permission denied"), or the whole error text when the system gives none. No kind is named: the
/// sentence around it names the file.
std::string fs_failure(const std::system_error& error);

// Steps of the purge, shared with its tests.
namespace detail {

/// The time stamp of the moment `when` in local time: "20260924-153012".
std::string stamp(std::time_t when);
/// The name in the holding folder for a moved folder: "{folder}.{stamp}", or "{folder}.{stamp}.{n}"
/// from n = 2 on while an entry of the name exists (a dangling link counts), with a fresh stamp per try.
std::filesystem::path purge_target(const std::filesystem::path& holding, std::string_view folder,
                                   const std::function<std::string()>& stamp);
/// Makes the holding folder a plain folder (removing a link in its place first): empty text, or why not.
std::string purge_root_ready(const std::filesystem::path& holding);
/// Deletes what it can inside the holding folder, and the folder itself once empty; never follows a
/// link. Answers the number of entries that were still in it.
std::size_t sweep(const std::filesystem::path& holding);

}  // namespace detail

}  // namespace vtl::core::guards
