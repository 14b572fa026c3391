// The curated addon catalogue published on the CDN, which of its addons this user has installed, and the
// removal of an installed addon. Any thread: reads need no lock, and remove() takes state_lock().
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "core/settings/build_settings.h"
#include "core/settings/endpoint.h"

namespace vtl::core::addons {

/// The refusal of every install and removal while no game is installed in the game folder.
inline constexpr std::string_view NO_GAME = "Install the game first.";

/// A catalogue document larger than this is not a catalogue; it reads as an empty list.
inline constexpr std::uint64_t MAX_CATALOGUE_BYTES = 4 * 1024 * 1024;
/// What a catalogue document may be before it is parsed; past any cap it reads as an empty list.
inline constexpr JsonLimits CATALOGUE_LIMITS{.max_bytes = MAX_CATALOGUE_BYTES, .max_depth = 64};

/// One addon of the catalogue: the fields the launcher reads, and the record as published.
struct Entry {
    std::string id;                     // not empty
    std::string url;                    // not empty: where the ZIP archive is downloaded from
    std::string name;                   // empty when absent
    std::string version;                // empty when absent
    std::string sha256;                 // empty when absent: listed, but never installed
    std::optional<std::uint64_t> size;  // the archive's length, when published
    std::vector<std::string> folders;   // the folders the archive must provide; empty: all it has
    Value raw;                          // every field as published, passed on to the page unchanged
};

/// Where the catalogue is read from: the CDN's document, fetched as the endpoint fetches documents.
struct Source {
    std::string url = std::string(settings::ADDONS_URL);
    settings::Endpoint endpoint = {};
};

/// The addon's name as the player sees it in the catalogue: its name, or its id when it has none.
std::string shown_name(const Entry& entry);

/// An entry as the launcher reads it; absent when `value` is not a record or lacks a text `id` or `url`.
std::optional<Entry> entry_from_json(const Value& value);

/// The AddOns folder of a game folder: Interface/AddOns inside it.
std::filesystem::path addons_dir(const std::filesystem::path& install_root);

/// The catalogue's entries in their order: the document's `addons` list, or the document itself when it
/// is a list. Any failure (network, status, time-out, not UTF-8 JSON, no list) gives an empty list, so a
/// broken catalogue never stands between the player and the game. Never throws.
std::vector<Entry> catalogue(const Source& source = {});

/// The same, except that a catalogue refused for its signature (the endpoint names the publisher's key)
/// or its expiry by every base is not an empty list: the first base's refusal is thrown,
/// delivery::SignatureError or delivery::ExpiredError.
std::vector<Entry> checked_catalogue(const Source& source = {});

/// A catalogue entry with what this user has of it.
struct Status {
    Entry entry;
    bool installed = false;         // recorded, and every recorded folder is a folder in AddOns
    std::string installed_version;  // the recorded version; empty when none
    bool update = false;            // installed, and both versions known and different
};

/// Every catalogue entry with its status for the game folder, in catalogue order. An install that a crash
/// interrupted is first finished or undone (see recover()), so the answer is the truth. With an empty
/// `install_root` nothing counts as installed. Never throws.
std::vector<Status> status(const std::filesystem::path& install_root, const std::vector<Entry>& entries);

/// The status of every entry as the page reads it: each entry as published with `installed`,
/// `installed_version` and `update` set. Fetches the catalogue; never throws.
Array status_json(const std::filesystem::path& install_root, const Source& source = {});
/// The same for entries already fetched.
Array status_json(const std::filesystem::path& install_root, const std::vector<Entry>& entries);

/// Deletes the folders recorded for `addon_id` from the game folder's AddOns folder, never one whose name
/// begins with "blizzard_" in any case, is not a bare folder name, or lies outside AddOns. Unless
/// `keep_state`, the record is dropped. False when the addon was not recorded (nothing is touched).
/// Throws AddonError "Install the game first." when `install_root` is empty, AddonError naming the
/// folders when files in use stayed (the record is then kept), and the file system's error when the
/// state cannot be saved.
bool remove(const std::filesystem::path& install_root, std::string_view addon_id, bool keep_state = false);

namespace detail {
/// True when `name` is one file or folder name that means the same on Windows as it reads: not empty,
/// "." or "..", no separator, colon (drive or data stream), wildcard or control character, no trailing
/// dot or blank, and not a device name (CON, aux.txt, COM1...).
bool safe_name(std::string_view name);
/// True when `folder` may be deleted or replaced as an addon's own top-level folder: a safe name that is
/// not one of the game's modules.
bool removable_folder(std::string_view folder);
/// True when a name begins with "blizzard_" without regard to case (the game's own modules).
bool is_blizzard(std::string_view folder);
}  // namespace detail

}  // namespace vtl::core::addons
