// The launcher's constants, its per-user data folder and the per-user settings file.
// Any thread may call; saves of the settings file are serialised inside save().
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "core/settings/build_settings.h"  // SITE, CDN_BASE, MANIFEST_URL, LAUNCHER_URL, ADDONS_URL, REALM_HOST

namespace vtl::core::settings {

inline constexpr std::string_view APP = "Vantorel";
inline constexpr std::string_view PUBLISHER = "Project Vantorel";
inline constexpr std::string_view REALM_NAME = "Vantorel";
inline constexpr std::string_view GAME_EXE = "Wow.exe";
inline constexpr std::string_view APP_VERSION = "1.1.3";

/// The per-user settings. A value stays the JSON value it was read or given as; readers take
/// what they need through truthy() and setting_text().
struct Settings {
    Value install_root = "";
    Value account = "";
    Value remember = false;
    Value autologin = false;
    Value addons = Array{};
    Value desktop_shortcut = true;
    Value close_on_play = true;
    Value manifest_version = "";
    Value ui_valve = false;
    Value ui_valve_owned = Object{};
    Value snapshot_limit_mb = 500;  // what the snapshots of the player's settings may take, in MiB
    Value wine = "";                // Linux: the Wine program; empty: $WINE, else wine on PATH
    Value wine_prefix = "";         // Linux: the Wine prefix the game runs in; empty: the launcher's own
    Value download_limit = 0;       // bytes per second that every download shares; 0: no limit
    Value proxy = "";               // http:// or socks5:// proxy of every download; empty: the system's

    friend bool operator==(const Settings&, const Settings&) = default;
};

/// The settings' keys in their order, the order of the file.
inline constexpr std::array<std::string_view, 15> SETTING_KEYS = {
    "install_root",      "account",       "remember",         "autologin",      "addons",
    "desktop_shortcut",  "close_on_play", "manifest_version", "ui_valve",       "ui_valve_owned",
    "snapshot_limit_mb", "wine",          "wine_prefix",      "download_limit", "proxy"};

/// The setting download_limit in bytes per second: a whole number above zero, else 0 (no limit).
std::uint64_t download_limit(const Value& download_limit);

/// The setting proxy as a request takes it (platform::proxy_address): empty, the system's settings,
/// also for a value a hand-edited file holds that is no proxy address.
std::string proxy(const Value& proxy);

/// Keys the page may not set: the launcher's own records.
inline constexpr std::array<std::string_view, 2> INTERNAL = {"ui_valve_owned", "manifest_version"};

/// The value stored under `key`; nullptr when `key` is not a setting.
Value* setting(Settings& settings, std::string_view key);
const Value* setting(const Settings& settings, std::string_view key);

/// A text setting as text: null, and any value that is not text, read as empty text.
std::string setting_text(const Value& value);

/// The settings as one JSON object with the keys in their order, and back: members of an object whose
/// names are settings are taken over, everything else keeps its default.
Value to_json(const Settings& settings);
Settings settings_from_json(const Value& value);

/// The per-user data folder (not created): LOCALAPPDATA/Vantorel, or Vantorel in the home folder.
std::filesystem::path data_dir();
std::filesystem::path settings_path();

/// The settings file can hold no more than this; a larger file is not read.
inline constexpr std::size_t MAX_SETTINGS_BYTES = 4 * 1024 * 1024;

/// The settings from the file; the defaults wherever the file is missing, unreadable, too large, not
/// UTF-8, not JSON or not an object. Never throws.
Settings load();

/// Writes the settings file in one atomic replace and returns the settings as written. Saves from
/// several threads and processes run one after the other (the settings lock). Throws std::system_error
/// (or filesystem_error) when the folder or file cannot be written; the previous file then stays as it was.
Settings save(const Settings& settings);

/// Reads the settings file anew under the settings lock, applies `change` to what it holds and writes
/// the result, so that a change another process saved in the meantime is kept beside this one. Returns
/// the settings as written. Throws as save(); the file then stays as it was.
/// `change` runs under the lock and must only edit the record.
Settings update(const std::function<void(Settings&)>& change);

/// The lock file every launcher process takes while it reads and rewrites the settings file.
std::filesystem::path settings_lock_path();

/// The game executable inside an install folder.
std::filesystem::path game_exe(const std::filesystem::path& install_root);

/// True when `install_root` is not empty and holds the game executable as a file.
bool installed(const std::filesystem::path& install_root);

/// The folder where files of the page and the brand art may lie beside the program, replacing those it
/// carries inside: the running executable's own folder.
std::filesystem::path resource_dir();

}  // namespace vtl::core::settings
