// What makes a game folder the launcher installed into look like an installed program: the launcher's
// own copy in the folder (which carries its page and brand art inside, and has its icon file beside
// it), the uninstall entry and the shortcuts. Best effort and stateless; called from the bridge's job worker.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/machine/registration.h"

namespace vtl::core::machine {

/// What settle_launcher() works from.
struct SelfInstall {
    std::filesystem::path self_exe;      // the running launcher
    std::filesystem::path resource_dir;  // where the running launcher finds files beside it (its icon)
    std::filesystem::path root;          // the game folder
    std::string version;                 // the launcher's version, for the uninstall entry
    std::uint64_t size_kb = 0;           // the installed client's size, for the uninstall entry
    bool desktop_shortcut = true;
    ShortcutFolders folders;  // where the shortcuts go: the user's own (shortcut_folders())
};

/// Copies the launcher into the game folder as Vantorel.exe (with brand/vantorel.ico when that lies
/// beside the running launcher), writes the uninstall entry and makes the programs-menu shortcut and,
/// when asked, the desktop one (in `folders`), all pointing at that copy (or at the running launcher when the
/// copy cannot be made). Does nothing when the launcher's setup program installed the running launcher: those
/// belong to it. `ok` is false when a step failed, and `text` then names each failed step. Never throws.
Outcome settle_launcher(const SelfInstall& request) noexcept;

}  // namespace vtl::core::machine
