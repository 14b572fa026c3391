// Installing a catalogue addon into a game folder: download, verify, plan, refuse anything unsafe, write
// the new version beside the old one, swap, record. Any thread; the change of the AddOns folder and of
// the state runs under state_lock(), the download before it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "core/addons/catalogue.h"
#include "core/addons/download.h"
#include "core/addons/layout.h"

namespace vtl::core::addons {

/// The refusal of install_by_id() for an id the catalogue does not list.
inline constexpr std::string_view NOT_IN_CATALOGUE = "That addon is not in the catalogue.";

/// Caps on what an archive may unpack to, named in the refusal that enforces them.
struct Limits {
    std::uint64_t unpacked = 1024ull * 1024 * 1024;  // bytes, all members together
    std::uint64_t members = 20000;
};

struct InstallOptions {
    Source source = {};  // where install_by_id() reads the catalogue
    DownloadOptions download = {};
    Limits limits = {};
    InterfaceRange ok = {};
    // For tests: runs before each step of the swap (every folder moved, the state saved, the staging
    // folder cleared), so that a test can end the process there as a crash would.
    std::function<void()> before_swap_step = {};
};

struct InstallResult {
    std::string id;
    std::vector<std::string> folders;   // the top-level folders installed, sorted
    std::size_t files = 0;              // how many files were written
    std::vector<std::string> required;  // ids installed first because this addon requires them
    // Archive files meant for elsewhere in the game's Interface folder (a UI pack's Interface/Buttons
    // textures, say), which an addon install never writes.
    std::vector<std::string> not_installed;
};

/// The result as the page reads it: {"id", "folders", "files"}, and "required" and "not_installed" when
/// there were any.
Value to_json(const InstallResult& result);

/// Installs `entry` into the game folder's AddOns folder, replacing the version installed before.
/// Throws AddonError, naming the addon, when no game is installed there, when the entry's id or one of
/// its folders is a first-party addon name (the realm's own addons come only with the game's files),
/// when the download is refused
/// (see download()), or when the archive is damaged, has no .toc, lacks a folder the entry lists,
/// would touch the game's own modules, another addon's folder, a link, or anything outside the AddOns
/// folder, or exceeds `limits`. Every refusal leaves the AddOns folder and the state as they were; so
/// does a failure while writing, since the new version is written beside the old one and swapped in
/// only when whole. Throws platform::HttpError when the download fails.
InstallResult install(const std::filesystem::path& install_root, const Entry& entry,
                      const Progress& progress = {}, const InstallOptions& options = {});

/// Installs the catalogue's entry `addon_id`, read anew from `options.source` (the bridge's addon_install),
/// after every addon it requires that is not installed yet (see install_order()).
/// Throws AddonError "Install the game first." before anything is fetched when no game is installed,
/// "That addon is not in the catalogue." (nothing downloaded), what install_order() throws, a sentence
/// naming a required addon that could not be installed (the addon itself is then not installed), or
/// whatever install() throws.
InstallResult install_by_id(const std::filesystem::path& install_root, std::string_view addon_id,
                            const InstallOptions& options = {});

/// Installs from archive bytes already downloaded and verified; install() after its download.
InstallResult install_archive(const std::filesystem::path& install_root, const Entry& entry,
                              std::string_view archive, const InstallOptions& options = {});

namespace detail {

/// An archive member and the place it is written to, relative to the AddOns folder, "/" separated.
struct Move {
    std::size_t member = 0;  // index into the archive's member list
    std::string destination;
};

/// Refuses (AddonError naming `id`) the first destination that is empty, absolute, has a part that is
/// not a safe Windows name (see safe_name(): "..", drive letters, data streams, device names, trailing
/// dots), lands outside `addons`, or would overwrite another destination on Windows (names differing only
/// in case, or a file where another needs a folder).
void check_safe(const std::vector<Move>& moves, const std::filesystem::path& addons, std::string_view id);

}  // namespace detail

}  // namespace vtl::core::addons
