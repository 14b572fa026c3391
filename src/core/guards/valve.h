// The AddOns.txt valve: disables the first-party addons for every character while recording exactly
// which lines it owns, and gives those lines back on release. Plain functions without state; they run on
// the thread of the Play or switch command and assume one call at a time.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "core/guards/addons_txt.h"

namespace vtl::core::guards {

/// The ownership record: which lines of which AddOns.txt files the valve wrote, and in which install
/// folder. Stored in the settings under ui_valve_owned (see to_value and clean_ownership).
struct Ownership {
    std::string root;                        // empty when the record owns nothing
    std::map<std::string, FileEntry> files;  // "/"-separated path relative to root -> entry

    friend bool operator==(const Ownership&, const Ownership&) = default;
};

/// Persists a new ownership record; may throw std::system_error (or filesystem_error).
using SaveOwnership = std::function<void(const Ownership&)>;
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

// Steps of the valve, shared with its tests.
namespace detail {

/// `path` relative to `root` with "/" as separator.
std::string rel(const std::filesystem::path& root, const std::filesystem::path& path);
/// True when both are non-empty and name the same folder the way Windows compares paths.
bool same_root(std::string_view a, std::string_view b);
/// The file a record's relative path names below its root, or no value unless it is an AddOns.txt of a
/// character folder below {root}\WTF\Account.
std::optional<std::filesystem::path> full(std::string_view root, std::string_view relative);

}  // namespace detail

}  // namespace vtl::core::guards
