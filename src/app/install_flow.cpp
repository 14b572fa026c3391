#include "app/install_flow.h"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <thread>
#include <vector>

#include "app/texts.h"
#include "base/text.h"
#include "core/delivery/http_source.h"
#include "core/delivery/installer.h"
#include "core/delivery/verified.h"
#include "core/launch/client_files.h"
#include "core/machine/folder_lock.h"
#include "core/machine/ownership.h"
#include "core/machine/self_install.h"
#include "core/machine/target.h"
#include "platform/fs.h"
#include "platform/http.h"
#include "platform/lock.h"

namespace vtl::app {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t INSTALL_WORKERS = 8;
constexpr auto PAUSE_BEFORE_SETUP = 1200ms;
constexpr auto QUIT_AFTER_SETUP = 1000ms;

// The launcher's own files in a game folder, whatever an install writes there besides the game's.
const std::vector<std::string> LAUNCHER_FILES = {"Vantorel.exe", "brand", "vantorel/app/web",
                                                 "Interface/GlueXML/VantorelSession.lua",
                                                 std::string(core::delivery::VERIFIED)};

void _add(std::vector<std::string>& to, const std::vector<std::string>& more) {
    for (const std::string& path : more)
        if (std::find(to.begin(), to.end(), path) == to.end()) to.push_back(path);
}

// Records what the install puts in the game folder, before it puts anything there, so that an interrupted
// install is the launcher's too. What an earlier install recorded stays: an update leaves the files its
// new manifest dropped, and the uninstall removes them as well.
core::machine::Ownership _record(const fs::path& root, const core::delivery::Manifest& manifest, bool fresh) {
    core::machine::Ownership owned = core::machine::load_ownership(root).value_or(core::machine::Ownership{});
    owned.created = owned.created || fresh;
    std::vector<std::string> files;
    for (const core::delivery::FileRecord& file : manifest.files) files.push_back(file.path);
    _add(owned.files, files);
    _add(owned.launcher, LAUNCHER_FILES);
    core::machine::save_ownership(root, owned);
    return owned;
}

/// The launcher's copy, its uninstall entry and its shortcuts, once the game is in place.
void _finalise(const Api::Shared& shared, const fs::path& root, const core::delivery::Manifest& manifest,
               bool desktop) {
    const std::optional<core::machine::ShortcutFolders>& given = shared.options.shortcut_folders;
    const core::machine::Outcome outcome = core::machine::settle_launcher(
        {shared.self_exe(), shared.resource_dir(), root, std::string(APP_VERSION),
         manifest.totals.bytes / 1024, desktop, given ? *given : core::machine::shortcut_folders()});
    if (!outcome.ok) std::fprintf(stderr, "%s\n", outcome.text.c_str());
}

/// The bytes `n` bytes of files need on the disk: their sizes plus 2 %.
std::uint64_t _with_margin(std::uint64_t n) { return texts::space_needed(n); }

/// Fails with DiskFull when the disk of `path` has less room than the files to rebuild (`bytes`) need.
void _check_room(const Api::Shared& shared, const std::string& path, std::uint64_t bytes) {
    const std::uint64_t need = _with_margin(bytes);
    const std::uint64_t free = shared.options.machine.free_space(path);
    if (free >= need) return;
    throw DiskFull("Not enough space for the update in " + path + " - " + core::machine::detail::gb(need) +
                   " needed, " + core::machine::detail::gb(free) + " free (" +
                   core::machine::detail::gb(need - free) +
                   " short). Free some space on that disk, then try "
                   "again.");
}

/// Lets `installer` rebuild `todo`; a disk that fills up on the way is said in a sentence: which disk,
/// how much more it needs, and that what was downloaded stays for the next try.
template <class Progress, class Planned>
void _install_or_say_full(const Api::Shared& shared, core::delivery::Installer& installer,
                          const std::string& path, std::uint64_t bytes,
                          const std::vector<core::delivery::FileRecord>& todo, Progress progress,
                          Planned planned) {
    try {
        installer.install(todo, progress, planned);
    } catch (const std::system_error& e) {
        if (!platform::is_disk_full(e.code())) throw;
        const std::uint64_t placed = shared.jobs->poll().done;
        const std::uint64_t left = _with_margin(bytes > placed ? bytes - placed : 0);
        const std::uint64_t free = shared.options.machine.free_space(path);
        const std::uint64_t more = left > free ? left - free : 0;
        throw DiskFull("The disk holding " + path + " is full" +
                       (more ? " - about " + core::machine::detail::gb(more) + " more is needed" : "") +
                       ". What was downloaded is kept for the next try: free some space on that disk, then "
                       "try again.");
    }
}

/// The published manifest, fetched first when the bridge has none. Throws RuntimeFailure without one.
std::shared_ptr<const core::delivery::Manifest> _published(Api::Shared& shared) {
    auto manifest = shared.manifest_copy();
    if (!manifest) {
        shared.refresh_manifest();
        manifest = shared.manifest_copy();
    }
    if (!manifest) {
        std::string error;
        {
            std::scoped_lock lock(shared.documents_mutex);
            error = shared.manifest_error;
        }
        throw RuntimeFailure(error.empty() ? "No manifest." : error);
    }
    return manifest;
}

/// Makes `folder` match `manifest`: see install_game().
void _install(const std::shared_ptr<Api::Shared>& shared, const core::delivery::Manifest& manifest,
              const core::machine::InstallFolder& folder, bool desktop, Check check) {
    const std::string& path = folder.text();
    const fs::path root = folder.path();
    folder.require_usable(core::settings::installed(root));

    std::error_code ec;
    const bool fresh = !fs::exists(fs::symlink_status(root, ec)) || fs::is_empty(root, ec);
    fs::create_directories(root);
    // Held to the end of the job: another launcher or tool working on the folder refuses, and so does
    // this job while one is; nothing has been written then.
    const platform::FileLock lock = core::machine::lock_game_folder(root);
    core::machine::Ownership owned = _record(root, manifest, fresh);
    // Only a folder the launcher made for the game gets the rights the client needs to write beside
    // itself; a folder that was there keeps what its owner gave it, and so does everything in it.
    if (owned.created) core::machine::grant_users_write(root);  // Best effort, as is the rights check.

    shared->update_job([&](JobRecord& j) {
        j.phase = "Checking existing files...";
        j.total = manifest.totals.bytes;
    });
    // A ".part" left by an interrupted run stays until the install has read the chunks it holds.

    auto source = std::make_shared<core::delivery::HttpSource>(shared->options.cdn);
    auto installer = std::make_shared<core::delivery::Installer>(manifest, root, source, INSTALL_WORKERS);
    shared->jobs->attach(installer);  // a cancel that came before the installer existed still stops it

    std::vector<core::delivery::FileRecord> todo;
    if (!check) {
        todo = manifest.files;
    } else {
        const std::uint64_t all = manifest.totals.bytes;
        todo = installer
                   ->survey(
                       [&](std::size_t i, std::size_t n, const std::string& file) {
                           shared->update_job([&](JobRecord& j) {
                               j.phase = "Checking files (" + group_thousands(i) + " of " +
                                         group_thousands(n) + ")";
                               j.detail = file;
                               j.done = 0;
                               j.total = all;
                           });
                       },
                       *check)
                   .first;
        // A realm list holding exactly the realm line is the launcher's own writing (set_realmlist below
        // puts it there after every install): fetching the published copy would only be undone again.
        std::erase_if(todo, [&](const core::delivery::FileRecord& f) {
            return core::launch::realm_list_settled(root, f.path, shared->options.realm_host);
        });
    }
    std::uint64_t sum = 0;
    for (const core::delivery::FileRecord& f : todo) sum += f.size;
    // A folder that holds the game passed the check above without room for a whole install; the files
    // to rebuild must fit all the same.
    if (core::settings::installed(root)) _check_room(*shared, path, sum);

    if (todo.empty()) {
        shared->update_job([](JobRecord& j) {
            j.phase = "Everything is already up to date.";
            j.done = 1;
            j.total = 1;
        });
    } else {
        // The phase names the bytes to download; the bar counts every byte put in place, whether it
        // was downloaded or copied from what the disk already held.
        std::string phase = "Downloading " + texts::fmt(sum);
        shared->update_job([&](JobRecord& j) {
            j.phase = phase;
            j.done = 0;
            j.total = sum;
        });
        _install_or_say_full(
            *shared, *installer, path, sum, todo,
            [&](std::uint64_t done, std::uint64_t total, const std::string& file, double rate) {
                shared->update_job([&](JobRecord& j) {
                    j.phase = phase;
                    j.detail = file;
                    j.done = done;
                    j.total = total;
                    j.rate = rate;
                });
            },
            [&](const core::delivery::InstallFigures& expected) {
                phase = "Downloading " + texts::fmt(expected.downloaded);
                shared->update_job([&](JobRecord& j) { j.phase = phase; });
            });
    }
    core::delivery::cleanup_parts(root, manifest.files);

    shared->update_job([](JobRecord& j) {
        j.phase = "Finishing up...";
        j.detail.clear();
    });
    std::vector<std::string> realm_lists;
    for (const fs::path& list : core::launch::set_realmlist(root, shared->options.realm_host))
        realm_lists.push_back(generic_utf8_of(list.lexically_relative(root)));
    _add(owned.launcher, realm_lists);
    core::machine::save_ownership(root, owned);
    _finalise(*shared, root, manifest, desktop);
    shared->change_settings([&](core::settings::Settings& s) {
        s.install_root = path;
        s.manifest_version = manifest.version;
    });
    shared->update_job([](JobRecord& j) {
        j.phase = "Ready to play.";
        j.detail.clear();
        j.done = 1;
        j.total = 1;
    });
}

}  // namespace

void install_game(const std::shared_ptr<Api::Shared>& shared, const core::machine::InstallFolder& chosen,
                  bool desktop, Check check) {
    const auto manifest = _published(*shared);
    // Checked by the bridge against the manifest it had; checked again only when that was none.
    _install(shared, *manifest,
             chosen.for_bytes(texts::space_needed(manifest->totals.bytes), shared->options.machine), desktop,
             check);
}

void install_recorded_game(const std::shared_ptr<Api::Shared>& shared, Check check) {
    const auto manifest = _published(*shared);
    _install(shared, *manifest,
             core::machine::InstallFolder::check(shared->install_root_text(),
                                                 texts::space_needed(manifest->totals.bytes),
                                                 shared->options.machine),
             false, check);
}

namespace {

void _quit_soon(std::shared_ptr<Window> window) noexcept {
    std::this_thread::sleep_for(QUIT_AFTER_SETUP);
    try {
        if (window) window->destroy();
    } catch (...) {
        // A window already gone is what this wanted.
    }
}

}  // namespace

void update_launcher(const std::shared_ptr<Api::Shared>& shared, const core::delivery::LauncherOffer& offer) {
    shared->update_job([&](JobRecord& j) {
        j.phase = "Downloading the new launcher";
        j.total = offer.size;
        j.done = 0;
    });
    const fs::path temp =
        shared->options.temp_dir.empty() ? fs::temp_directory_path() : shared->options.temp_dir;
    // A cancel, or the window closing, stops the download at its next block; its folder goes with it.
    fs::path file;
    try {
        file = core::delivery::download_launcher(shared->options.cdn.download(offer.url), offer.sha256,
                                                 offer.size, temp, [&](std::uint64_t received, double rate) {
                                                     if (shared->jobs->cancel_requested()) throw Cancelled();
                                                     shared->update_job([&](JobRecord& j) {
                                                         j.done = received;
                                                         j.rate = rate;
                                                     });
                                                 });
    } catch (const platform::HttpError& e) {
        throw core::delivery::LauncherUpdateError(
            texts::cdn_failure(e, "the new launcher", shared->options.cdn.base));
    } catch (const std::system_error& e) {
        if (!platform::is_disk_full(e.code())) throw;
        throw core::delivery::LauncherUpdateError("There is no room on the disk that holds " + utf8_of(temp) +
                                                  " for the new launcher's download. Make room there, then "
                                                  "try again.");
    }
    shared->update_job([](JobRecord& j) {
        j.phase = "Installing. The launcher will restart.";
        j.detail.clear();
    });
    std::this_thread::sleep_for(PAUSE_BEFORE_SETUP);
    // The window closed meanwhile (its closing cancels the job): no program starts after it is gone.
    if (shared->jobs->cancel_requested()) {
        core::delivery::discard_download(file);
        throw Cancelled();
    }
    core::delivery::start_setup(file);
    std::thread(_quit_soon, shared->the_window()).detach();
}

void reckon_update(const std::shared_ptr<Api::Shared>& shared) noexcept {
    std::optional<Api::Shared::UpdateSize> reckoned;
    try {
        const auto manifest = shared->manifest_copy();
        // A running job may be changing the folder; the next look, after it, tells.
        if (manifest && shared->game_behind() && !shared->jobs->poll().active) {
            const fs::path root = path_from_utf8(shared->install_root_text());
            core::delivery::Installer installer(
                *manifest, root, std::make_shared<core::delivery::HttpSource>(shared->options.cdn));
            const auto todo = installer.survey({}, core::delivery::SurveyMode::Quick).first;
            reckoned = Api::Shared::UpdateSize{manifest->version, installer.expect(todo).downloaded};
        }
    } catch (...) {
        reckoned.reset();  // Unknown: the banner goes without a size.
    }
    std::scoped_lock lock(shared->documents_mutex);
    shared->update_size = reckoned;
}

std::optional<std::uint64_t> published_bytes(
    const std::shared_ptr<const core::delivery::Manifest>& manifest) {
    if (!manifest) return std::nullopt;
    return manifest->totals.bytes;
}

}  // namespace vtl::app
