// The one model of the order in which the 3.3.5a client opens its archives: which archives of a Data
// folder it opens, in which rank, and which of them the realm authors. It reads folder listings only
// and opens no archive. Stateless; safe to call from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vtl::core::archive {

/// The realm's final-authority archive; it must rank last of all patches.
inline constexpr std::string_view FINAL = "patch-Z.MPQ";

/// A band of archive names reserved for archives the realm authors.
struct Band {
    char letter;
    std::string_view description;
};

/// The bands, lowest precedence first; patch-Z.MPQ ranks above all of them.
inline constexpr std::array<Band, 4> BANDS = {{
    {'V', "Vantorel UI addons (new paths only; zero overrides)"},
    {'W', "world content: zones, terrain, models, art"},
    {'X', "data layer: DBCs, anything that must beat art"},
    {'Y', "hotfix band, cut last"},
}};

// Letter case is spelled out in the patterns rather than left to std::regex::icase, whose folding follows
// the global locale; the client folds A-Z only.
/// A well-formed band archive name, matched whole and ignoring case: patch-, a band letter, digits, .mpq.
inline const std::regex BAND_RE{R"([Pp][Aa][Tt][Cc][Hh]-([VWXYvwxy])([0-9]+)\.[Mm][Pp][Qq])"};
/// A name that uses a band letter, matched at its start and ignoring case.
inline const std::regex RESERVED_RE{R"([Pp][Aa][Tt][Cc][Hh]-[VWXYvwxy])"};

inline constexpr std::size_t SLOT_CEILING = 64;       // handle slots the client reserves
inline constexpr std::size_t FIXED_TABLE_SLOTS = 28;  // slots the client's fixed table always takes
inline constexpr std::size_t SLOT_GUARD = 56;         // slot count from which the audit objects

/// Names of client modes the model does not cover (alternate.MPQ is placed last, the others not at all).
inline constexpr std::array<std::string_view, 4> UNMODELLED = {"alternate.MPQ", "development.MPQ",
                                                               "streaming.MPQ", "streamingloc.MPQ"};
/// Locales for which the client opens a nested alternate archive from inside every patch.
inline constexpr std::array<std::string_view, 4> NESTED_ALTERNATE_LOCALES = {"zhCN", "enCN", "zhTW", "enTW"};

/// The client's sort key of a path relative to the data folder ("enUS/patch-enUS-2.MPQ"): the fold of
/// "Data\" followed by the path with "/" written as "\". Keys compare byte by byte as unsigned bytes.
std::string sort_key(std::string_view relative);

/// Relative paths ("/"-separated, as spelled on disk) of every patch archive the client opens, lowest rank
/// first. Throws std::filesystem::filesystem_error when a folder exists but cannot be listed.
std::vector<std::string> patch_archives(const std::filesystem::path& data_dir,
                                        std::string_view locale = "enUS");

/// Relative paths of every archive the client opens, lowest rank first: base archives, patches, alternate.
std::vector<std::string> client_order_relative(const std::filesystem::path& data_dir,
                                               std::string_view locale = "enUS");

/// Full paths (data folder joined with the relative path's components) of every archive the client opens,
/// lowest rank first.
std::vector<std::filesystem::path> client_order(const std::filesystem::path& data_dir,
                                                std::string_view locale = "enUS");

/// The number of handle slots the client fills at start.
std::size_t slots_used(const std::filesystem::path& data_dir, std::string_view locale = "enUS");

/// The band of a well-formed band archive name.
struct BandName {
    char letter;         // upper case
    std::string digits;  // as written, leading zeros kept
    bool operator==(const BandName&) const = default;
};

/// The band of an archive name or path (its last component), or no value when it is not a band name.
std::optional<BandName> band_of(std::string_view name_or_path);

/// True for patch-Z.MPQ and any well-formed band archive name, in any letter case.
bool is_ours(std::string_view name_or_path);

/// Full paths of the present archives that is_ours accepts, lowest rank first.
std::vector<std::filesystem::path> ours(const std::filesystem::path& data_dir,
                                        std::string_view locale = "enUS");

// Steps shared with the load-order audit.

/// One entry of a folder listing. Links are followed: a dangling link is neither a file nor a folder.
struct DirEntry {
    std::string name;
    bool is_file;
    bool is_folder;
};

namespace detail {

/// Every entry directly in `dir`, sorted by name as bytes. A missing folder or a path that is not a folder
/// lists as empty; any other listing failure throws std::filesystem::filesystem_error.
std::vector<DirEntry> entries(const std::filesystem::path& dir);

/// Folded name -> name on disk of every plain file directly in `dir` (links followed; folders, dangling
/// links and other entries excluded). A missing folder or a path that is not a folder lists as empty; any
/// other listing failure throws std::filesystem::filesystem_error. Of two names that fold alike the one
/// greater by byte order is kept, so the answer does not depend on the order the folder lists in.
std::map<std::string, std::string> files(const std::filesystem::path& dir);

/// The locale folder's name as spelled on disk, or the locale itself when the data folder has no entry
/// that folds alike.
std::string locale_dir(const std::filesystem::path& data_dir, std::string_view locale);

/// The pass-0 matches as pairs of sort key and relative path, ascending.
std::vector<std::pair<std::string, std::string>> wildcard(const std::filesystem::path& data_dir,
                                                          std::string_view locale);

/// True when the folded `name` matches the folded `pattern`, where "*" matches any run of bytes.
bool glob(std::string_view name, std::string_view pattern);

}  // namespace detail

}  // namespace vtl::core::archive
