// "Add to Steam": the launcher as a non-Steam shortcut in each Steam user's shortcuts.vdf, Steam's own
// binary file (a type byte, a NUL-terminated key and a value per entry; a map ends with 0x08). Every byte
// of the file that is not our entry is kept as it was. Plain functions; the bridge's call thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vtl::core::machine {

inline constexpr std::string_view STEAM_RUNNING = "Close Steam first: it rewrites this file when it exits.";

/// The shortcut the launcher adds.
struct SteamShortcut {
    std::string name;  // "Vantorel"
    std::filesystem::path exe;
    std::filesystem::path start_dir;
    std::filesystem::path icon;
};

/// Every Steam user's shortcuts.vdf that may be written: {steam}/userdata/{user}/config/shortcuts.vdf
/// below ~/.steam/steam and the Flatpak's ~/.var/app/com.valvesoftware.Steam/.steam/steam, for each user
/// folder there (whether or not the file exists yet).
std::vector<std::filesystem::path> steam_shortcut_files();

/// `vdf` with `shortcut` added as the next entry of its "shortcuts" map, every other byte kept; an
/// empty `vdf` is a file of its own. Absent when an entry with that name and program is there already.
/// Throws std::invalid_argument when `vdf` is not a whole shortcuts file (damaged or cut short).
std::optional<std::string> with_shortcut(const std::string& vdf, const SteamShortcut& shortcut);

/// What add_to_steam did: the files written and those that already held the shortcut.
struct SteamOutcome {
    std::vector<std::filesystem::path> added;
    std::vector<std::filesystem::path> present;
};

/// Adds `shortcut` to each of `files` (atomically, one after the other). Throws SteamError: while
/// `steam_running` (STEAM_RUNNING, nothing written), or naming a file that is damaged (that file and
/// every later one left alone) or cannot be written.
SteamOutcome add_to_steam(const std::vector<std::filesystem::path>& files, const SteamShortcut& shortcut,
                          bool steam_running);

}  // namespace vtl::core::machine
