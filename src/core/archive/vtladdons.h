// The first-party addon rule: which addon folders are the realm's own. Every part that needs the answer
// asks here, so that the guards, the purge and the audit can never disagree. Stateless; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vtl::core::archive {

/// The prefix of every first-party addon folder, compared without regard to case.
inline constexpr std::string_view PREFIX = "vantorel_";

/// True when `folder` is the bare name of a first-party addon folder: no separator in it, and with every
/// leading "!" removed it begins with PREFIX in any letter case.
bool is_vantorel_addon(std::string_view folder);

/// The addon folder an archive path ("Interface\AddOns\{folder}\...", "/" accepted too) sits in, spelled
/// as in the path, or no value.
std::optional<std::string> addon_of(std::string_view archive_path);

/// The first-party folders named by archive paths: one spelling per folder (the first met), sorted by
/// lower-cased name.
std::vector<std::string> our_addons(const std::vector<std::string>& archive_paths);

/// our_addons over the names in the archive's listfile. An archive without a listfile gives an empty list,
/// which means "unknown", never "none". Throws ArchiveError when the archive cannot be read.
std::vector<std::string> addons_in_archive(const std::filesystem::path& archive);

}  // namespace vtl::core::archive
