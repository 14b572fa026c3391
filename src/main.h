// The program's command-line modes: the window, the uninstall and the purge of the game for the setup
// program; their exit codes; and the report of a failure that stops the program.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vtl {

/// Exit codes.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;  // the player declined the uninstall; no window; a fatal failure
inline constexpr int EXIT_LEFTOVERS = 2;
inline constexpr int EXIT_INTERRUPTED = 130;

/// Runs the mode `args` ask for (the arguments without the program's name) and answers the exit code.
/// Never throws: a failure is reported on the error stream and in a message box, and answers 1.
int main(const std::vector<std::string>& args);

/// Removes what the launcher owns in the game folder, the shortcuts, the uninstall entry and the per-user
/// data; asks first and tells afterwards unless `quiet` (quiet: what was kept, one line each, on the output
/// stream). 0 when done (or handed over), 1 when declined or when the game folder is refused (nothing
/// changes then), 2 with leftovers of the launcher's own. With `backup` (asked for when not quiet) the game
/// settings are first copied as one ZIP into the documents folder, and a copy that cannot be made stops
/// the uninstall before anything is removed (1).
int uninstall(bool quiet, bool backup = true);

/// Removes what the launcher owns in the game folder (unless it lies inside the launcher's own folder),
/// the remembered password and the per-user data; what was kept goes to the output stream, one line each.
/// 0, or 1 when the game folder is refused (nothing changes then; the reason goes to the error stream).
int purge_game();

namespace detail {

/// The lock file of the guard that keeps one launcher window per user, in the per-user data folder.
std::filesystem::path instance_lock_path();

/// The environment variable through which the first process of an uninstall tells its temporary copy
/// whose end to wait for.
inline constexpr std::string_view HANDOVER_VARIABLE = "VANTOREL_UNINSTALL_AFTER";
/// The one through which it names the launcher it ran from, which is the launcher's own file to remove.
inline constexpr std::string_view HANDOVER_LAUNCHER_VARIABLE = "VANTOREL_UNINSTALL_LAUNCHER";

/// The question that closes the fatal box when the window toolkit is missing; Yes opens its download page.
inline constexpr std::string_view OPEN_DOWNLOAD = "Open the download page now?";

/// Writes `text` and a line break (unless it ends with one) to `stream` and flushes it; nothing when
/// there is no such stream, and a failed write is ignored.
void write(std::FILE* stream, std::string_view text) noexcept;

/// True when `folder` is `root` or lies below it, both made absolute and compared without letter case.
bool inside(const std::filesystem::path& folder, const std::filesystem::path& root);

/// The uninstall question for the game folder `root` (empty: none recorded).
std::string question(const std::string& root);

/// The closing box's text: removed, the leftovers if any, then what was kept.
std::string removed_text(const std::vector<std::string>& leftovers, const std::vector<std::string>& kept);

/// The offer, after the uninstall question, to keep a copy of the game settings.
inline constexpr std::string_view BACKUP_QUESTION =
    "Keep a copy of your game settings (key bindings, macros, addon settings) in your Documents folder?";

/// The closing line naming the copy of the game settings, the file `file`.
std::string copy_text(const std::string& file);

/// The fatal-failure box's text for the report `report`: its last 1200 characters.
std::string fatal_text(std::string_view report);

}  // namespace detail

}  // namespace vtl
