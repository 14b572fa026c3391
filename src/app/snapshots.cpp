/*
 * Serves the page's use of the snapshot store: saving the game settings before a step that may
 * change them, listing what was saved, and writing files back. A failed save becomes a sentence,
 * which with_note() can attach to the answer of the step itself. put_back() is the common frame
 * for whatever writes into the game folder from a copy; it checks the installation, takes the
 * locks, runs the given work and turns failures into answers. Listing takes neither of those
 * locks.
 */
#include "app/snapshots.h"

#include <cstdio>
#include <ctime>
#include <exception>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "app/answers.h"
#include "app/texts.h"
#include "base/errors.h"
#include "base/text.h"
#include "core/machine/folder_lock.h"
#include "core/snapshots/import.h"
#include "core/snapshots/restore.h"
#include "core/snapshots/store.h"
#include "platform/clock.h"

namespace vtl::app {

namespace fs = std::filesystem;
using vtl::Array;
using vtl::Object;
using vtl::Value;

namespace {

// Why a snapshot was taken, as the page shows it.
std::string _why(std::string_view reason) {
    if (reason == "play") return "Before Play";
    if (reason == "addon_install") return "Before an addon install";
    if (reason == "addon_remove") return "Before an addon removal";
    if (reason == "restore") return "Before a restore";
    if (reason == core::snapshots::IMPORT_REASON) return "Imported from a ZIP";
    if (reason == "uninstall") return "Before the uninstall";
    // A reason not named above still gets a label.
    return "Saved";
}

std::string _local_time(double taken) {
    // The cast drops the fraction of a second.
    const std::tm t = platform::local_time(static_cast<std::time_t>(taken));
    char text[64];
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024-01.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min);
    return text;
}

Array _texts(const std::vector<std::string>& items) { return Array(items.begin(), items.end()); }

}  // namespace

// Returns an empty text when everything was saved, else a sentence for the player. A failure
// derived from std::exception ends here, so the caller can go on with its step.
std::string snapshot_before(const Api::Shared& shared, const fs::path& root, std::string_view reason) {
    try {
        const auto limit = core::snapshots::limit_bytes(shared.settings_copy().snapshot_limit_mb);
        const core::snapshots::Taken taken =
            core::snapshots::take(core::snapshots::store_dir(), root, reason, limit);
        if (taken.skipped.empty()) return {};
        // Three skipped files read as "except 3 files: " followed by the first entry alone.
        return "Your game settings were saved, except " + std::to_string(taken.skipped.size()) +
               (taken.skipped.size() == 1 ? " file" : " files") + ": " + taken.skipped.front();
    } catch (const SnapshotError&) {  // Another launcher or the tool kept the store busy.
        return "Your game settings were not saved first: another Vantorel was saving settings at the same "
               "time. Play again later to save them.";
    } catch (const std::exception& e) {
        texts::trace("The snapshot of the game settings failed", e);
        // Only our own sentences are repeated; a lower layer's words stay in the error stream.
        const std::string why = dynamic_cast<const Error*>(&e) ? " (" + std::string(e.what()) + ")" : "";
        // With one of our errors saying "no room", the text runs "could not be saved first (no
        // room). Free some space"; for other errors the brackets fall away.
        return "Your game settings could not be saved first" + why +
               ". Free some space on the disk, then play again to save them.";
    }
}

// An empty note adds no field, so the text from snapshot_before() can be passed on unchecked.
Value with_note(Object answer, std::string note) {
    if (!note.empty()) answer.emplace_back("snapshot_note", std::move(note));
    return answer;
}

// Surveys the current tree once and counts each snapshot's differences against that one reading,
// so the rows of a list agree with each other.
Value snapshot_list(const std::shared_ptr<Api::Shared>& shared) {
    const fs::path root = path_from_utf8(shared->install_root_text());
    if (!core::settings::installed(root))
        return Object{{"ok", false},
                      {"error", "Install the game first."},
                      {"snapshots", Array{}},
                      {"damaged", Array{}}};
    const fs::path store = core::snapshots::store_dir();
    const core::snapshots::Listing listing = core::snapshots::list(store);
    // The tree as it is now, read with the newest snapshot's record so that unchanged files cost a look.
    std::vector<core::snapshots::FileEntry> now;
    // If this fails, or there is no WTF folder, `now` stays empty and the list is still answered;
    // `differ` is then counted against no files.
    try {
        const auto latest = core::snapshots::latest(store, root);
        std::int64_t stamp = 0;
        std::vector<std::string> skipped;
        std::error_code ec;
        const fs::path wtf = core::snapshots::wtf_dir(root);
        // With no earlier snapshot the survey gets a null record. `stamp` and `skipped` are filled
        // because survey() asks for them, and are not used here.
        if (fs::is_directory(wtf, ec))
            now = core::snapshots::survey(wtf, latest ? &*latest : nullptr, nullptr, stamp, skipped);
    } catch (const std::exception& e) {
        texts::trace("Reading the game settings failed", e);
    }
    Array items;
    for (const core::snapshots::Snapshot& snapshot : listing.snapshots) {
        // The listing is not limited to one game folder, so only snapshots whose recorded root has
        // exactly this text are shown.
        if (snapshot.root != utf8_of(root)) continue;
        const core::snapshots::Contents contents = core::snapshots::contents(snapshot);
        items.push_back(Object{{"id", snapshot.id},
                               {"taken", snapshot.taken},
                               {"when", _local_time(snapshot.taken)},
                               {"reason", snapshot.reason},
                               {"why", _why(snapshot.reason)},
                               {"files", number(snapshot.files.size())},
                               {"differ", number(core::snapshots::differences(snapshot, now))},
                               {"accounts", _texts(contents.accounts)},
                               {"characters", _texts(contents.characters)}});
    }
    // Damaged entries are passed on unfiltered, unlike the snapshots, whichever game folder they
    // belong to.
    return Object{{"ok", true}, {"snapshots", std::move(items)}, {"damaged", _texts(listing.damaged)}};
}

// Runs `work` on the calling thread with both locks held. `work` must not take launch_mutex
// itself, since a std::mutex cannot be locked twice by one thread.
Value put_back(const std::shared_ptr<Api::Shared>& shared,
               const std::function<core::snapshots::Restored(const fs::path&, std::uint64_t)>& work) {
    const fs::path root = path_from_utf8(shared->install_root_text());
    if (!core::settings::installed(root)) return result(false, "Install the game first.");
    try {
        // No other writer works in the folder, and no Play starts, while the files go back.
        const auto folder = core::machine::lock_for_change(root);
        // Taken after the folder lock. Code that needs both must keep this order, or two threads
        // could each wait for the other.
        std::scoped_lock launch(shared->launch_mutex);
        const auto limit = core::snapshots::limit_bytes(shared->settings_copy().snapshot_limit_mb);
        const core::snapshots::Restored restored = work(root, limit);
        // Skipped files do not make the answer a failure: `ok` stays true and the page learns of
        // them from `skipped`.
        return Object{{"ok", true},
                      {"written", number(restored.written)},
                      {"removed", number(restored.removed)},
                      {"skipped", _texts(restored.skipped)},
                      {"undo_id", restored.undo_id}};
    } catch (const SnapshotError& e) {
        // This kind and FolderBusy already carry a sentence for the player and are passed on as
        // they stand; other errors go through for_player() first.
        return result(false, e.what());
    } catch (const FolderBusy& e) {
        return result(false, e.what());
    } catch (const std::exception& e) {
        return result(false, texts::for_player("The restore failed", e));
    }
}

// `id` is not checked here. When restore() throws over it, put_back() turns the exception into an
// {ok: false} answer.
Value snapshot_restore(const std::shared_ptr<Api::Shared>& shared, std::string_view id,
                       std::string_view account, std::string_view realm, std::string_view character) {
    return put_back(shared, [&](const fs::path& root, std::uint64_t limit) {
        return core::snapshots::restore(core::snapshots::store_dir(), root, id,
                                        {std::string(account), std::string(realm), std::string(character)},
                                        limit);
    });
}

}  // namespace vtl::app
