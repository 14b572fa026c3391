#include "main.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "app/shell.h"
#include "base/errors.h"
#include "base/text.h"
#include "core/delivery/self_update.h"
#include "core/launch/exit_waits.h"
#include "core/launch/session.h"
#include "core/machine/folder_lock.h"
#include "core/machine/ownership.h"
#include "core/machine/registration.h"
#include "core/machine/winpath.h"
#include "core/machine/winsetup.h"
#include "core/settings/config.h"
#include "core/settings/creds.h"
#include "core/snapshots/export.h"
#include "core/snapshots/store.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/lock.h"
#include "platform/private_folder.h"
#include "platform/process.h"
#include "platform/protect.h"
#include "platform/shell.h"
#include "platform/tree.h"
#include "platform/window.h"

namespace vtl {

namespace fs = std::filesystem;

namespace {

namespace settings = core::settings;
namespace machine = core::machine;

// The temporary copy that finishes an uninstall begun from inside the game folder.
#ifdef _WIN32
constexpr std::string_view HANDOVER_NAME = "vantorel-uninstall.exe";
#else
constexpr std::string_view HANDOVER_NAME = "vantorel-uninstall";
#endif
// How long the copy waits for the first process to let go of its executable.
constexpr std::chrono::seconds HANDOVER_WAIT{60};
constexpr std::size_t FATAL_TAIL = 1200;

bool _has(const std::vector<std::string>& args, std::string_view flag) {
    return std::find(args.begin(), args.end(), flag) != args.end();
}

// A message box; when none can be shown its text goes to the output stream and the answer is 0.
int _box(const std::string& text, std::string_view title, platform::BoxKind kind) {
    if (const std::optional<int> answer = platform::message_box(text, title, kind)) return *answer;
    detail::write(stdout, text);
    return 0;
}

std::string _game_folder() { return settings::setting_text(settings::load().install_root); }

// Copies the running executable into a folder of its own in the temporary folder and starts the copy
// on a quiet uninstall. True when the copy runs; this process then ends and the copy does the rest.
// The folder is made anew each time, so that nothing another user put in the temporary folder under a
// known name can stand in for the copy, and a later uninstall never meets an earlier copy.
bool _hand_over(const fs::path& self, bool backup) {
    try {
        const fs::path dir = platform::make_private_folder(fs::temp_directory_path(), "vantorel-uninstall-");
        const fs::path copy = dir / std::string(HANDOVER_NAME);
        fs::copy_file(self, copy);
        fs::last_write_time(copy, fs::last_write_time(self));
        platform::set_environment(detail::HANDOVER_VARIABLE, std::to_string(platform::current_process_id()));
        platform::set_environment(detail::HANDOVER_LAUNCHER_VARIABLE, utf8_of(self));
        std::vector<std::string> args = {"--uninstall", "--quiet", "--confirmed"};
        if (!backup) args.emplace_back("--no-backup");
        platform::start_detached(copy, args, copy.parent_path());
        return true;
    } catch (const std::exception&) {
        return false;  // Not reported: the uninstall goes on here.
    }
}

// In the temporary copy: waits until the process that started it has ended, so that its executable
// (inside the game folder) is no longer held.
void _wait_for_first_process() {
    const auto first = platform::non_empty_environment(detail::HANDOVER_VARIABLE);
    if (!first) return;
    try {
        platform::wait_for_process_end(std::stoll(*first), HANDOVER_WAIT);
    } catch (const std::exception&) {
        // Not a process id: nothing to wait for.
    }
}

// Tells why the game folder is not touched; nothing has changed. Quiet: on the error stream.
int _refuse(const std::string& refusal, bool quiet) {
    if (quiet)
        detail::write(stderr, refusal);
    else
        _box(refusal + "\n\nNothing was removed.", "Vantorel", platform::BoxKind::Error);
    return EXIT_FAILED;
}

// The launcher's own executable when it lies in the game folder (the first process's, after a hand-over),
// as a path relative to the game folder.
std::vector<std::string> _launcher_inside(const fs::path& game, const std::optional<fs::path>& self) {
    std::vector<std::string> owned;
    std::vector<fs::path> candidates;
    if (const auto first = platform::non_empty_environment(detail::HANDOVER_LAUNCHER_VARIABLE))
        candidates.push_back(path_from_utf8(*first));
    if (self) candidates.push_back(*self);
    for (const fs::path& exe : candidates) {
        std::error_code ec;
        const fs::path relative = fs::absolute(exe, ec).lexically_relative(fs::absolute(game, ec));
        if (!ec && !relative.empty() && *relative.begin() != ".." && detail::inside(exe.parent_path(), game))
            owned.push_back(generic_utf8_of(relative));
    }
    return owned;
}

// The one launcher of this user: absent when another one runs, which has then been asked to bring its
// window to the front. A guard that cannot be made at all (no data folder) lets this start go on alone.
std::optional<std::optional<platform::InstanceGuard>> _claim_instance() {
    const fs::path lock = detail::instance_lock_path();
    try {
        fs::create_directories(lock.parent_path());
        std::optional<platform::InstanceGuard> guard = platform::InstanceGuard::claim(lock);
        if (guard) return guard;
        if (platform::ask_for_window(lock)) return std::nullopt;
        // The holder ended between the two steps and leaves the guard to this start.
        std::optional<platform::InstanceGuard> again = platform::InstanceGuard::claim(lock);
        if (!again) return std::nullopt;
        return again;
    } catch (const std::exception& e) {
        detail::write(stderr, "Vantorel could not check for another launcher: " + describe(e));
        return std::optional<platform::InstanceGuard>();
    }
}

// Takes the game folder's lock for its removal into `lock`. False, with the player told (on the error
// stream, and in a box unless quiet), when another launcher or tool is working on the folder; a lock
// file that cannot be made at all (a folder the user may not write) does not stop the removal.
bool _lock_for_removal(const fs::path& game, bool quiet, std::optional<platform::FileLock>& lock) {
    try {
        lock.emplace(core::machine::lock_game_folder(game));
    } catch (const FolderBusy& e) {
        detail::write(stderr, e.what());
        if (!quiet) _box(e.what(), "Vantorel", platform::BoxKind::Information);
        return false;
    } catch (const std::system_error&) {
    }
    return true;
}

// Takes a snapshot of the game settings and writes their copy into the player's documents folder, before
// anything is removed. Answers the file written; empty when the game folder has no WTF folder. Throws
// std::runtime_error with the sentence for the player when the copy cannot be made.
fs::path _keep_settings(const fs::path& game) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(core::snapshots::wtf_dir(game), ec))) return {};
    try {
        // The store goes with the per-user data; the snapshot is the record of what the copy holds.
        const settings::Settings values = settings::load();
        core::snapshots::take(core::snapshots::store_dir(), game, "uninstall",
                              core::snapshots::limit_bytes(values.snapshot_limit_mb));
    } catch (const std::exception&) {
        // The copy below reads the tree itself.
    }
    fs::path documents;
    try {
        documents = platform::documents_dir();
    } catch (const std::exception&) {
        throw std::runtime_error(
            "Vantorel found no documents folder to copy your game settings into. "
            "Uninstall again once your user has a home folder.");
    }
    return core::snapshots::export_settings(game, documents);
}

// Lets go of the lock and removes its file, and the game folder when that left it empty: on Windows
// neither goes while the lock is held.
void _release_and_remove(const fs::path& game, std::optional<platform::FileLock>& lock) {
    lock.reset();
    std::error_code ec;
    fs::remove(game / std::string(core::machine::FOLDER_LOCK), ec);
    fs::remove(game, ec);  // Only when empty.
}

int _open_window(bool debug, const std::shared_ptr<core::launch::ExitWaits>& waits) {
    if (!platform::has_window_toolkit()) {
        detail::write(stderr, "Vantorel runs on Windows.");
        return EXIT_FAILED;
    }
    auto guard = _claim_instance();
    if (!guard) return EXIT_OK;  // The running launcher has been brought to the front.
    // The setup programs of earlier launcher updates were still running when their launchers ended.
    std::error_code ec;
    if (const fs::path temp = fs::temp_directory_path(ec); !ec) core::delivery::remove_old_downloads(temp);
    // A password file left by a launcher that was ended during an autologin Play goes at its deadline,
    // whatever this run does.
    waits->add(core::launch::strip_leftover(path_from_utf8(_game_folder())));
    app::ApiOptions options;
    options.exit_waits = waits;
    app::run(debug, std::move(options), guard->has_value() ? &**guard : nullptr);
    // With the window gone, a new start opens a window of its own while this one finishes its waits.
    guard.reset();
    waits->wait_all();
    return EXIT_OK;
}

std::string _report(const std::exception& e, std::string_view mode) {
    return std::string(kind_of(e)) + ": " + e.what() + "\n(Vantorel " + std::string(settings::APP_VERSION) +
           ", " + std::string(mode) + ")";
}

/// What the box of a failed start says below "Vantorel could not start.": our own sentence as it stands;
/// for a fault nobody worded, what to do first, then the fault itself for the realm's support.
std::string _box_report(const std::exception* e, std::string_view mode) {
    const std::string where =
        "(Vantorel " + std::string(settings::APP_VERSION) + ", " + std::string(mode) + ")";
    if (dynamic_cast<const Error*>(e)) return std::string(e->what()) + "\n" + where;
    const std::string fault =
        e ? std::string(kind_of(*e)) + ": " + e->what() : "InternalError: an unknown failure";
    return "A fault of its own stopped it. Start it again; if it keeps happening, tell the realm what "
           "follows.\n\n" +
           fault + "\n" + where;
}

}  // namespace

namespace detail {

fs::path instance_lock_path() { return settings::data_dir() / "launcher.lock"; }

void write(std::FILE* stream, std::string_view text) noexcept {
    if (!stream) return;
    try {
        std::string line(text);
        if (line.empty() || line.back() != '\n') line.push_back('\n');
        if (std::fwrite(line.data(), 1, line.size(), stream) == line.size()) std::fflush(stream);
        std::clearerr(stream);
    } catch (...) {
        // Writing is best effort.
    }
}

bool inside(const fs::path& folder, const fs::path& root) {
    std::error_code ec;
    const fs::path a = fs::absolute(folder, ec);
    if (ec) return false;
    const fs::path b = fs::absolute(root, ec);
    if (ec) return false;
    // Compared the way Windows compares paths on every system, so that the rule is the same everywhere.
    return machine::same_windows_path(utf8_of(a), utf8_of(b)) ||
           machine::windows_path_inside(utf8_of(a), utf8_of(b));
}

std::string question(const std::string& root) {
    return "Remove Vantorel and everything in\n\n" +
           (root.empty() ? std::string("the install folder") : root) +
           "\n\nYour settings, addons and screenshots in that folder go too. This cannot be undone.";
}

std::string removed_text(const std::vector<std::string>& leftovers, const std::vector<std::string>& kept) {
    std::string text;
    if (leftovers.empty()) {
        text = "Vantorel has been removed.";
        if (!kept.empty()) text += " What it did not put in the game folder was kept:\n";
    } else {
        text = "Vantorel was removed, with some leftovers:\n";
        for (const std::string& line : leftovers) text += "\n" + line;
        if (!kept.empty()) text += "\n";
    }
    for (const std::string& line : kept) text += "\n" + line;
    return text;
}

std::string copy_text(const std::string& file) {
    return "A copy of your game settings was kept in " + file + ".";
}

std::string fatal_text(std::string_view report) {
    const std::string_view tail =
        report.size() > FATAL_TAIL ? report.substr(report.size() - FATAL_TAIL) : report;
    return "Vantorel could not start.\n\n" + std::string(tail);
}

}  // namespace detail

int uninstall(bool quiet, bool backup) {
    const std::string root = _game_folder();
    std::error_code ec;
    const fs::path game = path_from_utf8(root);
    const bool present = !root.empty() && fs::exists(fs::symlink_status(game, ec));
    // A folder that cannot be the launcher's is refused before the question: nothing at all changes.
    if (present)
        if (const auto refusal = machine::removal_refusal(game)) return _refuse(*refusal, quiet);
    if (!quiet && _box(detail::question(root), "Uninstall Vantorel", platform::BoxKind::YesNoWarning) !=
                      platform::BOX_YES)
        return EXIT_FAILED;
    // The offer stands only where there are settings to keep; Yes is its first button.
    if (!quiet && backup && present &&
        fs::is_directory(fs::symlink_status(core::snapshots::wtf_dir(game), ec)))
        backup = _box(std::string(detail::BACKUP_QUESTION), "Keep your game settings",
                      platform::BoxKind::YesNoWarning) == platform::BOX_YES;

    std::vector<std::string> leftovers;
    std::vector<std::string> kept;
    fs::path copy;  // the copy of the game settings in the documents folder
    if (present) {
        const std::optional<fs::path> self = platform::executable_path();
        if (self && detail::inside(self->parent_path(), game) && _hand_over(*self, backup)) return EXIT_OK;
        _wait_for_first_process();
        std::optional<platform::FileLock> lock;
        if (!_lock_for_removal(game, quiet, lock)) return EXIT_FAILED;
        if (backup) {
            try {
                copy = _keep_settings(game);
            } catch (const std::exception& e) {
                return _refuse(e.what(), quiet);
            }
        }
        core::launch::clear_session_lua(game);  // The password is scrubbed, not merely unlinked.
        const machine::Removal removal = machine::remove_game(game, _launcher_inside(game, self));
        _release_and_remove(game, lock);
        if (removal.refusal) return _refuse(*removal.refusal, quiet);
        // On Windows the lock file, and so the folder, goes only once the lock is let go.
        if (removal.leftovers && fs::exists(game, ec))
            leftovers.push_back("Some files in " + root + " were in use and could not be removed.");
        kept = removal.kept;
    }
    machine::remove_shortcuts(machine::shortcut_folders());
    settings::creds::forget();
    machine::unregister_uninstall();
    platform::remove_tree(settings::data_dir());
    platform::forget_protection_key();

    const std::string kept_copy = copy.empty() ? std::string() : detail::copy_text(utf8_of(copy));
    if (quiet) {
        if (!kept_copy.empty()) detail::write(stdout, kept_copy);
        for (const std::string& line : kept) detail::write(stdout, line);
    } else {
        std::string text = detail::removed_text(leftovers, kept);
        if (!kept_copy.empty()) text += "\n\n" + kept_copy;
        _box(text, "Vantorel", platform::BoxKind::Information);
    }
    return leftovers.empty() ? EXIT_OK : EXIT_LEFTOVERS;
}

int purge_game() {
    const std::string root = _game_folder();
    std::error_code ec;
    const fs::path game = path_from_utf8(root);
    if (!root.empty() && fs::exists(fs::symlink_status(game, ec))) {
        // A game folder inside the launcher's own folder goes with that folder, which the setup program
        // removes right after.
        const fs::path own = machine::app_dir();
        if (own.empty() || !detail::inside(game, own)) {
            std::optional<platform::FileLock> lock;
            if (!_lock_for_removal(game, true, lock)) return EXIT_FAILED;
            core::launch::clear_session_lua(game);
            const machine::Removal removal = machine::remove_game(game);
            _release_and_remove(game, lock);
            if (removal.refusal) {
                detail::write(stderr, *removal.refusal);
                return EXIT_FAILED;
            }
            for (const std::string& line : removal.kept) detail::write(stdout, line);
        }
    }
    settings::creds::forget();
    platform::remove_tree(settings::data_dir());
    platform::forget_protection_key();
    return EXIT_OK;
}

int main(const std::vector<std::string>& args) {
    std::string_view mode = "opening the window";
    try {
        // Built before any other thread: Ctrl+C ends the program with its own code, once the exit waits
        // (an autologin carrier still on the disk) are done.
        auto waits = std::make_shared<core::launch::ExitWaits>();
        platform::InterruptWatch interrupt([waits] {
            waits->wait_all();
            std::fflush(stdout);
            std::_Exit(EXIT_INTERRUPTED);
        });
        if (_has(args, "--purge-game")) {
            mode = "purging the game";
            return purge_game();
        }
        if (_has(args, "--uninstall")) {
            mode = "uninstalling";
            return uninstall(_has(args, "--quiet"), !_has(args, "--no-backup"));
        }
        return _open_window(_has(args, "--debug"), waits);
    } catch (const platform::ToolkitMissing& e) {
        // The address in the text cannot be clicked: the box offers to open it.
        detail::write(stderr, _report(e, mode));
        if (_box(detail::fatal_text(_box_report(&e, mode)) + "\n\n" + std::string(detail::OPEN_DOWNLOAD),
                 "Vantorel", platform::BoxKind::YesNoError) == platform::BOX_YES) {
            try {
                platform::open_with_default(e.download());
            } catch (const std::exception& failed) {
                detail::write(stderr, describe(failed));
            }
        }
        return EXIT_FAILED;
    } catch (const std::exception& e) {
        detail::write(stderr, _report(e, mode));
        _box(detail::fatal_text(_box_report(&e, mode)), "Vantorel", platform::BoxKind::Error);
        return EXIT_FAILED;
    } catch (...) {
        detail::write(stderr, "InternalError: an unknown failure\n(" + std::string(mode) + ")");
        _box(detail::fatal_text(_box_report(nullptr, mode)), "Vantorel", platform::BoxKind::Error);
        return EXIT_FAILED;
    }
}

}  // namespace vtl
