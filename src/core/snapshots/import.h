// Bringing a ZIP of the player's settings (the copy an uninstall leaves in the documents folder) back
// into a game folder's WTF tree, with the rules of a restore. Any thread; holds store_lock() while it
// fills the store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/snapshots/restore.h"

namespace vtl::core::snapshots {

/// What a ZIP of settings may hold: this many files, unpacking to this many bytes, from a file this big.
inline constexpr std::size_t MAX_IMPORT_FILES = 50'000;
inline constexpr std::uint64_t MAX_IMPORT_BYTES = 512ull * 1024 * 1024;
inline constexpr std::uint64_t MAX_IMPORT_ZIP_BYTES = 512ull * 1024 * 1024;

/// Reason of the snapshot an import records.
inline constexpr std::string_view IMPORT_REASON = "import";

/// Imports the ZIP `zip` into the WTF tree of `install_root`: its members are the tree's files, either
/// below a folder "WTF/" or as paths inside WTF itself (as the uninstall writes them). Every member is
/// checked before anything changes: no link, no name that could leave WTF (absolute, "..", a drive, a
/// name Windows reads otherwise), no two names the game takes for one file, at most MAX_IMPORT_FILES files
/// and MAX_IMPORT_BYTES unpacked, and room for them on the disk. The files then go into the store as a
/// snapshot of their own (reason "import") which is restored in `scope` as restore() does: the tree as
/// it is now snapshotted first, each file written atomically, the files the ZIP lacks removed inside the
/// scope only. Fails with SnapshotError, a sentence naming the ZIP, when anything is refused or the ZIP
/// is damaged; nothing in the game folder has changed then.
Restored import_settings(const std::filesystem::path& zip, const std::filesystem::path& store,
                         const std::filesystem::path& install_root, const Scope& scope,
                         std::uint64_t limit_bytes);

/// The newest "Vantorel settings ….zip" in `folder`; empty when there is none. Never throws.
std::filesystem::path latest_export(const std::filesystem::path& folder);

}  // namespace vtl::core::snapshots
