// The snapshots of the game folder's WTF tree (the player's settings): the one taken before a change,
// the page's list and the restore. The page's call threads, and the addon job for its snapshot.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/shared.h"
#include "base/json.h"
#include "core/snapshots/restore.h"

namespace vtl::app {

/// Takes a snapshot of the player's settings in the game folder `root` before a change made for
/// `reason`; never fails the change: a problem is the note it answers (empty when all went well).
std::string snapshot_before(const Api::Shared& shared, const std::filesystem::path& root,
                            std::string_view reason);
/// `answer` with the snapshot's note, when there is one.
vtl::Value with_note(vtl::Object answer, std::string note);

/// The snapshots of the installed game's settings, in the store's order, each with how many files
/// differ from the tree as it is now, and the store's damaged entries.
vtl::Value snapshot_list(const std::shared_ptr<Api::Shared>& shared);
/// Runs `work` (a restore or an import, given the installed game folder and the store's limit) with no
/// Play starting meanwhile; answers {ok, written, removed, skipped, undo_id}, or {ok: false, error} with
/// the player's sentence when the game is not installed or `work` fails.
vtl::Value put_back(const std::shared_ptr<Api::Shared>& shared,
                    const std::function<core::snapshots::Restored(const std::filesystem::path& root,
                                                                  std::uint64_t limit)>& work);
/// Puts the snapshot `id` back (all of it, or the one account, realm or character named), with no Play
/// starting meanwhile; a failure is the answer's sentence.
vtl::Value snapshot_restore(const std::shared_ptr<Api::Shared>& shared, std::string_view id,
                            std::string_view account, std::string_view realm, std::string_view character);

}  // namespace vtl::app
