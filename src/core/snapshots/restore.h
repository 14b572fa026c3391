// Putting a snapshot's files back into a game folder's WTF tree: all of it, one account or one
// character, and what a snapshot holds compared with the tree as it is now. Any thread; a restore holds
// store_lock() while it writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/snapshots/store.h"

namespace vtl::core::snapshots {

/// What a restore covers: no account is the whole tree; an account alone is WTF/Account/{account};
/// an account, realm and character is that character's folder.
struct Scope {
    std::string account;
    std::string realm;
    std::string character;
};

/// What a restore did: the snapshot taken first (to undo it), the files written and removed, and a
/// sentence for each file it left as it was (a damaged copy, a file that could not be written).
struct Restored {
    std::string undo_id;
    std::size_t written = 0;
    std::size_t removed = 0;
    std::vector<std::string> skipped;
};

/// The accounts ("NAME") and characters ("NAME/Realm/Character") a snapshot holds settings for, sorted.
struct Contents {
    std::vector<std::string> accounts;
    std::vector<std::string> characters;
};

/// Fails with SnapshotError when a name of `scope` is not a plain folder name, or a realm or character is
/// given without the rest.
void check_scope(const Scope& scope);

/// The parts of a "/" separated path, empty ones included: "a//b" is "a", "", "b".
std::vector<std::string> path_parts(std::string_view path);

/// Whether `path` (below WTF, "/" separated) lies inside `scope`; names compare as the client does.
bool in_scope(std::string_view path, const Scope& scope);

/// The scope as the player reads it: "the game's settings", "the account NAME", "Character of Realm".
std::string scope_text(const Scope& scope);

/// The accounts and characters of a snapshot.
Contents contents(const Snapshot& snapshot);

/// How many files differ between a snapshot and `now` (a survey of the tree): changed, missing or added.
std::size_t differences(const Snapshot& snapshot, const std::vector<FileEntry>& now);

/// Restores the part `scope` of the snapshot `id` into the WTF tree of `install_root`: takes a snapshot
/// of the tree first (reason "restore"), writes every file that differs atomically, and removes inside
/// the scope the files the snapshot did not have. A file whose stored copy is damaged is never written;
/// it is named in `skipped`. Fails with SnapshotError, before anything changes, when the game runs from
/// the folder ("Close the game, then restore."), the snapshot is missing or damaged, or it holds nothing
/// in the scope; the snapshot taken first failing fails the restore too.
Restored restore(const std::filesystem::path& store, const std::filesystem::path& install_root,
                 std::string_view id, const Scope& scope, std::uint64_t limit_bytes);

}  // namespace vtl::core::snapshots
