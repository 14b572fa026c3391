// The client's own files that a launch points at the realm: the realm lists, which must name our logon
// host, and Config.wtf, into which CVars are merged while every line of the player's that we do not set
// is kept. Plain functions without state; one launch per install folder at a time.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vtl::core::launch {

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
/// read or written is left out. Throws GameConfigError, naming the folder, when Data is there but cannot
/// be listed (before anything is written), or std::invalid_argument when `host` holds a line break.
std::vector<std::filesystem::path> set_realmlist(const std::filesystem::path& install_root,
                                                 std::string_view host);

/// True when `relative` (a path below `install_root`, "/" separated, any letter case) is one of the
/// realm lists set_realmlist writes and already holds the realm line for `host`. Such a file is the
/// launcher's to write after every install, so a copy that differs from the published one is in order.
/// Never throws.
bool realm_list_settled(const std::filesystem::path& install_root, std::string_view relative,
                        std::string_view host);

/// install_root\WTF\Config.wtf, in the letter case it has on disk (as for every file of the client here:
/// the client finds names whatever their case, so an existing "wtf\config.wtf" is the one to write).
std::filesystem::path config_wtf(const std::filesystem::path& install_root);

/// True when Config.wtf can carry `value`: no double quote, no CR and no LF.
bool representable(std::string_view value) noexcept;

/// Merges `changes` into Config.wtf and rewrites it in its normal form, creating WTF and the file when
/// missing. A value that is not representable (or a name that cannot be written) is skipped and its CVar
/// removed. Throws std::system_error when Config.wtf exists but cannot be read (the file is then left
/// as it is) or when the new file cannot be written.
CvarMerge set_cvars(const std::filesystem::path& install_root, const CvarChanges& changes);

/// The client's files and folders that a launch reads or writes (Wow.exe, Config.wtf, the realm lists,
/// Interface\AddOns, each character's AddOns.txt) and that stand on disk in two spellings differing only
/// in letter case, which the client may take either of: one sentence each, naming the one the launcher
/// used. Always empty where the file system ignores case. Never throws.
std::vector<std::string> case_twins(const std::filesystem::path& install_root);

}  // namespace vtl::core::launch
