// The load-order audit: every way a client Data folder breaks the realm's load-order rules, as
// sentences for the realm's developers. It reads listings, attributes and archive tables and writes
// nothing. Single-threaded; called by the audit command only.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vtl::core::archive {

/// Folded name -> name on disk of every first-party addon folder directly in the install folder's
/// Interface\AddOns. Empty when that folder is missing or not a folder; other listing failures throw
/// std::filesystem::filesystem_error.
std::map<std::string, std::string> loose_addons(const std::filesystem::path& install_dir);

/// The broken rules of a Data folder, in the order of the checks; empty means safe. The install folder
/// defaults to the folder holding the data folder. Unreadable archives become sentences; a folder that
/// exists but cannot be listed throws std::filesystem::filesystem_error.
std::vector<std::string> check_invariants(
    const std::filesystem::path& data_dir, std::string_view locale = "enUS",
    const std::optional<std::filesystem::path>& install_dir = std::nullopt);

/// The after-final sentence for a pass-0 archive (relative path, "/"-separated) that outranks patch-Z.MPQ.
std::string after_final_sentence(std::string_view relative);

}  // namespace vtl::core::archive
