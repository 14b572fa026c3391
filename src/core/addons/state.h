// The record of the addons the launcher installed for this user: every addon with the folders and files
// it created, kept in addons.json beside the settings. Any thread; changes go through state_lock().
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace vtl::core::addons {

/// The name of the state file in the per-user data folder.
inline constexpr std::string_view STATE = "addons.json";

/// What the launcher installed for one addon.
struct Record {
    std::string name;                  // the catalogue's name at install time, else the id
    std::string version;               // the catalogue's version at install time, else empty
    std::vector<std::string> folders;  // top-level folders created in the AddOns folder, sorted
    std::vector<std::string> files;    // every file written, relative to the AddOns folder, "/" separated
    double installed = 0;              // seconds since 1970-01-01 00:00 UTC

    friend bool operator==(const Record&, const Record&) = default;
};

/// The installed addons by id.
using State = std::map<std::string, Record>;

/// The state file: addons.json in the per-user data folder.
std::filesystem::path state_path();

/// The state from the file; empty when the file is missing, unreadable, not UTF-8 JSON or not a record.
/// Entries that are not records, or records without any field, are left out; fields of the wrong type
/// read as empty. Never throws.
State load_state();

/// Writes the state file in one atomic replace (JSON indented by two, non-ASCII escaped), creating the
/// data folder when missing. Throws std::system_error (or filesystem_error); the old file then stays.
void save_state(const State& state);

/// The state's addon ids, sorted.
std::vector<std::string> installed_ids();

/// The lock that serialises every change of the state (read, change, write): hold it from load_state()
/// to save_state(). Never held across a download.
std::unique_lock<std::mutex> state_lock();

/// One record as JSON (its fields in their fixed order), and back; absent when `value` is not a record
/// or has no field.
Value to_json(const Record& record);
std::optional<Record> record_from_json(const Value& value);

namespace detail {
/// The texts of a JSON list, other items left out; empty when `value` is absent or not a list.
std::vector<std::string> texts(const Value* value);
}  // namespace detail

}  // namespace vtl::core::addons
