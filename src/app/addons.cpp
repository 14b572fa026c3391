/*
 * Answers the page's addon commands and runs the job that updates the installed addons. Install,
 * removal, adoption and roll back go through one wrapper, which takes the game folder's lock,
 * saves the player's settings, runs the change and turns an exception into an answer. The list
 * takes no lock here, and the update job takes the lock itself because it runs outside the
 * wrapper. In both paths the lock comes first, then the snapshot, then the change to the AddOns
 * folder. A catalogue refused for its signature or expiry is worded as the download server's
 * failure, whichever path meets it.
 */
#include "app/addons.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/answers.h"
#include "app/snapshots.h"
#include "app/texts.h"
#include "base/errors.h"
#include "base/text.h"
#include "core/addons/catalogue.h"
#include "core/addons/install.h"
#include "core/addons/previous.h"
#include "core/addons/requires.h"
#include "core/addons/state.h"
#include "core/addons/unrecorded.h"
#include "core/delivery/signed_document.h"
#include "core/machine/folder_lock.h"

namespace vtl::app {

namespace fs = std::filesystem;
using vtl::Array;
using vtl::Object;
using vtl::Value;
using Shared = Api::Shared;

namespace {

// Tells the two refusals by exception type. Once _catalogue has turned one into AddonError it no
// longer matches here, so its sentence is not put through cdn_failure a second time.
bool _catalogue_refusal(const std::exception& e) {
    return dynamic_cast<const core::delivery::SignatureError*>(&e) ||
           dynamic_cast<const core::delivery::ExpiredError*>(&e);
}

/// The page's text for a failed addon command: a catalogue refused for its signature or its expiry as
/// the download server's failure, anything else as texts::for_player words it.
std::string _addon_failure(const std::exception& e, const ApiOptions& options) {
    if (_catalogue_refusal(e)) return texts::cdn_failure(e, "the addon list", options.cdn.base);
    return texts::for_player("The addon command failed", e);
}

// The catalogue and the downloads use the same endpoint. Its limit and proxy are shared pointers,
// so a copy still refers to the objects that the bridge's settings change.
core::addons::InstallOptions _addon_options(const ApiOptions& options) {
    core::addons::InstallOptions o;
    o.source = core::addons::Source{options.cdn.url("addons.json"), options.cdn};
    o.download.endpoint = options.cdn;
    return o;
}

/// The catalogue's entries; one refused for its signature or its expiry is AddonError with the
/// player's sentence for it.
std::vector<core::addons::Entry> _catalogue(const ApiOptions& options) {
    try {
        return core::addons::checked_catalogue(_addon_options(options).source);
    } catch (const std::exception& e) {
        // A bare throw keeps the original type, so callers can still tell a network or disk error
        // from an AddonError.
        if (!_catalogue_refusal(e)) throw;
        throw AddonError(_addon_failure(e, options));
    }
}

}  // namespace

// The game is looked for before the catalogue is fetched, so without a game nothing is downloaded.
// Both failure answers carry an empty addons array, so the member is there whether or not ok is
// true. An exception other than AddonError goes on to the caller.
Value addon_list(const std::shared_ptr<Shared>& shared) {
    const std::string root = shared->install_root_text();
    if (!core::settings::installed(path_from_utf8(root)))
        return Object{{"ok", false}, {"error", std::string(core::addons::NO_GAME)}, {"addons", Array{}}};
    std::vector<core::addons::Entry> entries;
    try {
        entries = _catalogue(shared->options);
    } catch (const AddonError& e) {
        return Object{{"ok", false}, {"error", e.what()}, {"addons", Array{}}};
    }
    Array addons = core::addons::status_json(path_from_utf8(root), entries);
    // An installed addon whose replaced version is kept can be rolled back to it.
    for (Value& item : addons) {
        // emplace_back can move the members of the object, so installed and id must not be used
        // after it. The entry is left alone when it is not an object, is not installed or has no
        // text id.
        Object* fields = item.object();
        const Value* installed = item.find("installed");
        const Value* id = item.find("id");
        if (!fields || !installed || !vtl::truthy(*installed) || !id || !id->text()) continue;
        if (const auto kept = core::addons::previous(*id->text()))
            fields->emplace_back("previous_version", kept->version);
    }
    // Folders the launcher did not install: shown, never touched, adoptable when an entry names them.
    Array unrecorded;
    // An unrecorded folder is reported by name with a flag; nothing on disk is changed here.
    for (const core::addons::Unrecorded& u : core::addons::unrecorded(path_from_utf8(root), entries))
        unrecorded.push_back(Object{{"folder", u.folder}, {"adoptable", u.adoptable}});
    Object answer{{"ok", true}, {"addons", std::move(addons)}};
    // The member is left out when there are no such folders, so a reader must take its absence as
    // none.
    if (!unrecorded.empty()) answer.emplace_back("unrecorded", std::move(unrecorded));
    return answer;
}

namespace {

/// An addon command on the page's call thread, under the game folder's lock: the player's settings are
/// saved first (a problem is a note in the answer), then `run` changes the AddOns folder; a failure is
/// the answer's sentence.
Value _addon_command(const Api::Shared& shared, std::string_view reason, std::string_view failed,
                     const std::function<Object(const fs::path&)>& run) {
    try {
        const fs::path root = path_from_utf8(shared.install_root_text());
        // Held until the function returns, so it covers both the snapshot and the change. A busy
        // folder ends in the catch below before anything is written.
        const auto lock = core::machine::lock_for_change(root);
        // Without an installed game there is no snapshot and the note is empty; run is still
        // called and decides for itself whether it can go on.
        const std::string note =
            core::settings::installed(root) ? snapshot_before(shared, root, reason) : std::string();
        return with_note(run(root), note);
    } catch (const std::exception& e) {
        // AddonError and FolderBusy are expected refusals with a sentence of their own. Other
        // exceptions are traced as well, because the player's sentence may not hold the detail
        // needed to find the cause.
        if (!dynamic_cast<const AddonError*>(&e) && !dynamic_cast<const FolderBusy*>(&e))
            texts::trace(failed, e);
        return result(false, _addon_failure(e, shared.options));
    }
}

}  // namespace

// The lambda captures by reference, which holds because _addon_command calls it before it returns.
// A job would need copies instead.
Value addon_install(const std::shared_ptr<Shared>& shared, std::string_view addon_id) {
    return _addon_command(*shared, "addon_install", "The addon install failed", [&](const fs::path& root) {
        const auto result = core::addons::install_by_id(root, addon_id, _addon_options(shared->options));
        return Object{{"ok", true}, {"installed", core::addons::to_json(result)}};
    });
}

Value addon_remove(const std::shared_ptr<Shared>& shared, std::string_view addon_id) {
    return _addon_command(*shared, "addon_remove", "The addon removal failed", [&](const fs::path& root) {
        // The check for addons that require this one has to come before the removal; its result is
        // not used, so it can refuse only by throwing. Without an installed game the catalogue is
        // not fetched and the removal goes ahead unchecked.
        if (core::settings::installed(root))
            core::addons::check_removable(core::addons::catalogue(_addon_options(shared->options).source),
                                          core::addons::load_state(), addon_id);
        core::addons::remove(root, addon_id);
        return Object{{"ok", true}};
    });
}

Value addon_adopt(const std::shared_ptr<Shared>& shared, std::string_view addon_id) {
    return _addon_command(*shared, "addon_install", "The addon adoption failed", [&](const fs::path& root) {
        const core::addons::InstallOptions options = _addon_options(shared->options);
        // Fetched without _catalogue: a refused catalogue reaches _addon_command with its own
        // type, and _addon_failure words it there.
        const std::vector<core::addons::Entry> entries = core::addons::catalogue(options.source);
        const auto entry = std::find_if(entries.begin(), entries.end(),
                                        [&](const core::addons::Entry& e) { return e.id == addon_id; });
        if (entry == entries.end()) throw AddonError(std::string(core::addons::NOT_IN_CATALOGUE));
        // Recorded first, the player's folder is what the catalogue's version replaces, and is kept for
        // a roll back.
        core::addons::adopt(root, *entry);
        // The adoption is already on record at this point. Whatever the install throws, the record
        // is taken back and the exception goes on to _addon_command for its sentence. The empty
        // braces stand for no progress function, since no job is there to show it.
        try {
            const auto result = core::addons::install(root, *entry, {}, options);
            return Object{{"ok", true}, {"installed", core::addons::to_json(result)}};
        } catch (...) {
            core::addons::unadopt(entry->id);  // The folders are the player's again, untouched.
            throw;
        }
    });
}

// The snapshot for a roll back carries the same reason as one for an install or an adoption.
Value addon_roll_back(const std::shared_ptr<Shared>& shared, std::string_view addon_id) {
    return _addon_command(*shared, "addon_install", "The addon roll back failed", [&](const fs::path& root) {
        const auto result = core::addons::roll_back(root, addon_id, _addon_options(shared->options));
        return Object{{"ok", true}, {"installed", core::addons::to_json(result)}};
    });
}

namespace {

// Updates every installed addon that the catalogue has in another version, one at a time, under the game
// folder's lock: one that fails stays at its version and the rest go on; the last phase names both.
void _update_all(const std::shared_ptr<Shared>& s) {
    const fs::path root = path_from_utf8(s->install_root_text());
    // Held for the whole job, across every addon, so no other holder of this lock can change the
    // folder between two updates.
    const auto lock = core::machine::lock_for_change(root);
    const core::addons::InstallOptions options = _addon_options(s->options);
    s->update_job([](JobRecord& j) { j.phase = "Looking for addon updates..."; });
    // A failure here, unlike one inside the loop below, leaves the function and ends the job
    // before anything has changed.
    const std::vector<core::addons::Entry> entries = _catalogue(s->options);
    std::vector<core::addons::Status> due;
    for (core::addons::Status& status : core::addons::status(root, entries))
        if (status.installed && status.update) due.push_back(std::move(status));
    // Returns before the snapshot, so a run with nothing to update leaves no snapshot behind.
    if (due.empty()) {
        s->update_job([](JobRecord& j) { j.phase = "Every addon is up to date."; });
        return;
    }
    // One snapshot serves the whole run: it is taken before the first addon changes.
    const std::string note = snapshot_before(*s, root, "addon_install");
    std::vector<std::string> updated, failed;
    for (std::size_t i = 0; i < due.size(); ++i) {
        const core::addons::Entry& entry = due[i].entry;
        const std::string name = core::addons::shown_name(entry);
        // The byte counts go back to zero, so the bar does not show the previous addon's figures
        // until the first progress report.
        s->update_job([&](JobRecord& j) {
            j.phase =
                "Updating " + name + " (" + std::to_string(i + 1) + " of " + std::to_string(due.size()) + ")";
            j.detail = name;
            j.done = 0;
            j.total = 0;
        });
        const core::addons::Progress progress = [&s](std::uint64_t received, std::uint64_t expected) {
            s->update_job([&](JobRecord& j) {
                j.done = received;
                j.total = expected;
            });
        };
        // The try sits inside the loop, so one addon's failure becomes a sentence in failed and
        // the next addon still gets its turn.
        try {
            core::addons::install(root, entry, progress, options);
            updated.push_back(name + (entry.version.empty() ? "" : " " + entry.version));
        } catch (const std::exception& e) {
            if (!dynamic_cast<const AddonError*>(&e)) texts::trace("An addon update failed", e);
            const std::string why = _addon_failure(e, s->options);
            // The sentence gets the addon's name in front only when it holds neither the name nor
            // the id: "Disk full" for Foo becomes "Foo: Disk full", while "Foo cannot be read"
            // stays as it is.
            const bool named = why.find(name) != std::string::npos || why.find(entry.id) != std::string::npos;
            failed.push_back(named ? why : name + ": " + why);
        }
    }
    std::string phase;
    const auto join = [](const std::vector<std::string>& items) {
        std::string out;
        for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
        return out;
    };
    if (!updated.empty()) phase = "Updated: " + join(updated) + ".";
    // With A 1.2 and B updated and one failure, the phase reads "Updated: A 1.2, B. 1 addon stays
    // at its version:". The colon leads into the detail, which holds the failure's sentence and
    // after it the snapshot's note.
    if (!failed.empty())
        phase += std::string(phase.empty() ? "" : " ") + std::to_string(failed.size()) +
                 (failed.size() == 1 ? " addon stays at its version:" : " addons stay at their versions:");
    std::string detail;
    for (const std::string& f : failed) detail += (detail.empty() ? "" : " ") + f;
    if (!note.empty()) detail += (detail.empty() ? "" : " ") + note;
    s->update_job([&](JobRecord& j) {
        j.phase = phase;
        j.detail = detail;
        j.done = j.total = 0;
    });
}

}  // namespace

// Checked before the job starts, so a missing game is a direct answer and not a failed job.
Value addon_update_all(const std::shared_ptr<Shared>& shared) {
    if (!core::settings::installed(path_from_utf8(shared->install_root_text())))
        return result(false, std::string(core::addons::NO_GAME));
    return start_job(shared, "addons", _update_all);
}

bool open_addons_folder(const std::shared_ptr<Shared>& shared) {
    const std::string root = shared->install_root_text();
    if (root.empty()) return false;
    const fs::path folder = core::addons::addons_dir(path_from_utf8(root));
    std::error_code ec;
    // With the error code, a folder that cannot be examined gives false and does not throw. A true
    // answer says that opening was tried, since open_quietly swallows a failure.
    if (!fs::is_directory(folder, ec)) return false;
    open_quietly(utf8_of(folder));
    return true;
}

}  // namespace vtl::app
