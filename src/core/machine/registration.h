// Makes an installed game look like an installed program: shortcuts to the launcher, the per-user entry
// in the list of installed programs, a small per-user area for remembered values, and Modify rights for
// the local Users group on the game folder. Stateless; called from the bridge's job thread and from the
// uninstall mode's only thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vtl::core::machine {

/// The per-user uninstall entry, below HKEY_CURRENT_USER (the registry stand-in on Linux).
inline constexpr std::string_view UNINSTALL_KEY =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vantorel";
/// The launcher's own per-user key, which holds the values of remember() and recall().
inline constexpr std::string_view SETTINGS_KEY = "Software\\Vantorel";
/// The built-in local Users group by its well-known identifier, so the grant works in every language.
inline constexpr std::string_view USERS_GROUP = "*S-1-5-32-545";
/// The description of the shortcuts that shortcuts() makes.
inline constexpr std::string_view PLAY_DESCRIPTION = "Play on Project Vantorel";
/// The longest text grant_users_write() answers.
inline constexpr std::size_t GRANT_TEXT_LIMIT = 200;

/// What a best-effort step did: whether it worked, and what there is to say about it.
struct Outcome {
    bool ok = false;
    std::string text;

    friend bool operator==(const Outcome&, const Outcome&) = default;
};

/// The optional parts of a shortcut. An empty icon or working folder counts as not given.
struct ShortcutOptions {
    std::filesystem::path icon;     // Not given: the shortcut shows the target's own icon.
    std::string args;               // Command-line text passed to the target.
    std::filesystem::path workdir;  // Not given: the folder that holds the target.
    std::string description;
};

/// One shortcut that shortcuts() tried to make.
struct ShortcutReport {
    std::string label;           // "Start Menu" or "Desktop".
    std::filesystem::path path;  // Empty when the folder was not found.
    bool ok = false;             // The shortcut file exists afterwards.
    std::string error;           // "folder not found", or what the shortcut maker reported.

    friend bool operator==(const ShortcutReport&, const ShortcutReport&) = default;
};

/// The folders the launcher's shortcuts go in; an empty one stands for none.
struct ShortcutFolders {
    std::filesystem::path start_menu;
    std::filesystem::path desktop;

    friend bool operator==(const ShortcutFolders&, const ShortcutFolders&) = default;
};

/// The user's own programs menu folder: the shell's Programs folder on Windows, the XDG applications
/// folder on Linux. Never created; empty when the system names no such place.
std::filesystem::path start_menu_dir();

/// The user's desktop folder: the one the user's settings name when it exists (a moved desktop is found
/// there), else "Desktop" in the home folder when that exists, else empty.
std::filesystem::path desktop_dir();

/// The current user's own folders as the system names them now: start_menu_dir() and desktop_dir().
/// What the launcher passes to the functions below; tests pass folders of their own. Never throws.
ShortcutFolders shortcut_folders() noexcept;

/// The launcher's shortcut file in `folder`: "Vantorel.lnk" on Windows, "Vantorel.desktop" on Linux.
std::filesystem::path shortcut_path(const std::filesystem::path& folder);

/// Writes the shortcut `path` to `target`, replacing one that is there. `ok` is whether a file is
/// at `path` afterwards; `text` is what went wrong, empty when nothing did. Never throws.
Outcome make_shortcut(const std::filesystem::path& path, const std::filesystem::path& target,
                      const ShortcutOptions& options = {}) noexcept;

/// The Start Menu shortcut and then the desktop shortcut to `exe` (icon `icon`, working folder `root`,
/// description PLAY_DESCRIPTION) in `folders`; a folder that is missing gives ("folder not found"). The
/// Start Menu folder is first made where the system expects programs to make it (the XDG applications
/// folder of a fresh Linux user). Never throws.
std::vector<ShortcutReport> shortcuts(const std::filesystem::path& root, const std::filesystem::path& exe,
                                      const std::filesystem::path& icon,
                                      const ShortcutFolders& folders) noexcept;

/// Deletes the launcher's shortcut from the desktop and the Start Menu folders of `folders` where it is
/// a file; what cannot be deleted stays. Never throws.
void remove_shortcuts(const ShortcutFolders& folders) noexcept;

/// Writes the uninstall entry's eleven values, in their fixed order, for the game folder `root`, the
/// launcher `exe` and its `icon`; `size_kb` is capped at the largest number the entry holds. Returns
/// UNINSTALL_KEY. Throws std::system_error when the registry cannot be written.
std::string register_uninstall(const std::filesystem::path& root, const std::filesystem::path& exe,
                               const std::filesystem::path& icon, std::string_view version,
                               std::uint64_t size_kb);

/// Deletes the uninstall entry. True when it was there and is gone; false on any failure, a missing
/// entry included. Never throws.
bool unregister_uninstall() noexcept;

/// Stores `value` as text under `name` in SETTINGS_KEY. Throws std::system_error.
void remember(std::string_view name, std::string_view value);

/// The text stored under `name` in SETTINGS_KEY; absent when there is none or it cannot be read.
std::optional<std::string> recall(std::string_view name) noexcept;

/// Gives the local Users group Modify rights on the folder `path`, inherited by the files and
/// sub-folders made in it later; what is already inside is left as it is. Meant only for a game folder
/// the launcher has just created (Windows: icacls, no console window, at most 300 s). `ok` is whether the
/// tool ended with 0; `text` is what it printed (errors first), trimmed, at most GRANT_TEXT_LIMIT
/// characters, or the failure's message. On Linux nothing needs doing: ok, and a text that says so.
/// Never throws.
Outcome grant_users_write(const std::filesystem::path& path) noexcept;

namespace detail {

/// The arguments icacls gets for `path`, in their order.
std::vector<std::string> grant_args(const std::filesystem::path& path);

/// The answer text of a grant: `err` when it holds more than white space, else `out`, trimmed and cut
/// to its first GRANT_TEXT_LIMIT characters (code points, so never inside a UTF-8 sequence).
std::string grant_text(std::string_view out, std::string_view err);

}  // namespace detail

}  // namespace vtl::core::machine
