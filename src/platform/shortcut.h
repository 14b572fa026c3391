// Shortcuts to a program, and the user's folders that the desktop shell shows them from. Windows:
// ".lnk" shell links written by the shell's own link object; Linux: ".desktop" launchers (desktop
// entries of freedesktop.org). Any thread; the calls share nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vtl::platform {

/// What a shortcut says. An empty working folder or icon is left out of the shortcut.
struct ShortcutFields {
    std::filesystem::path target;
    std::string args;  // Command-line text handed to the target after its own name.
    std::filesystem::path workdir;
    std::string description;
    std::filesystem::path icon;
};

/// How a shortcut's file name ends: ".lnk" on Windows, ".desktop" on Linux.
std::string_view shortcut_suffix() noexcept;

/// Writes the shortcut `file`, replacing one that is there. Throws std::system_error when the shortcut
/// cannot be made or written.
void write_shortcut(const std::filesystem::path& file, const ShortcutFields& fields);

/// The folder of the user's own program menu, not checked and never created: on Windows the shell's
/// Programs folder of the current user (the known folder FOLDERID_Programs, wherever it was moved); on
/// Linux the applications folder of the XDG data folder (XDG_DATA_HOME, else ~/.local/share). Empty when
/// the shell names none, or the variable it rests on is not set.
std::filesystem::path programs_menu_dir();

/// Makes `folder` (what programs_menu_dir() answered) where the system expects programs to: on Linux a
/// fresh user has no applications folder until the first program puts an entry there, so it is created;
/// on Windows the Start Menu belongs to the system and is left as it is. Never throws.
void prepare_programs_menu_dir(const std::filesystem::path& folder) noexcept;

/// The desktop folder as the user's settings name it, not checked: on Windows the shell's desktop of
/// the current user (the known folder FOLDERID_Desktop, which follows a desktop moved elsewhere, into
/// OneDrive for one); on Linux what `xdg-user-dir DESKTOP` answers, unless that is the home folder itself
/// (which means no desktop is set). Absent when nothing names one. Never throws.
std::optional<std::filesystem::path> configured_desktop_dir() noexcept;

}  // namespace vtl::platform
