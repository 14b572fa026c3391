/*
 * Carries out the bridge's operations over one shared state, which jobs and the detached close can
 * outlive the calling operation with. Short operations answer at once; install, adopt, update,
 * repair and the launcher's update make their checks here and hand the work to start_job, which
 * refuses a second job. Settings are copied out or changed through the shared state, while the
 * manifest, its update size and the launcher feed are read under the documents lock. A folder that
 * only an administrator can write is saved in the settings first and answered with need_elevate;
 * elevate then starts the new process. Expected refusals are answers with a sentence, and a
 * missing window is an exception.
 */
#include "app/api.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "app/addons.h"
#include "app/answers.h"
#include "app/dispatch.h"
#include "app/install_flow.h"
#include "app/preferences.h"
#include "app/settings_import.h"
#include "app/shared.h"
#include "app/snapshots.h"
#include "app/texts.h"
#include "app/wine_steam.h"
#include "base/errors.h"
#include "base/text.h"
#include "core/delivery/manifest.h"
#include "core/delivery/self_update.h"
#include "core/launch/launch.h"
#include "core/launch/session.h"
#include "core/machine/folder_lock.h"
#include "core/machine/install_folder.h"
#include "core/machine/ownership.h"
#include "core/machine/steam.h"
#include "core/machine/winsetup.h"
#include "core/settings/creds.h"
#include "platform/http.h"
#include "platform/names.h"
#include "platform/process.h"
#include "platform/shell.h"

namespace vtl::app {

namespace fs = std::filesystem;
using vtl::Array;
using vtl::Object;
using vtl::Value;
using namespace std::chrono_literals;

namespace {

constexpr auto CLOSE_AFTER_PLAY = 2500ms;

constexpr const char* ACCOUNT_NOT_FILLED =
    "The login screen could not be filled in: your account name holds a double quote or a line break, "
    "which the game's Config.wtf cannot hold. Type your account name on the login screen.";

/// The window is not there (not set yet, or destroyed).
class WindowGone final : public Failure {
public:
    WindowGone() : Failure("The launcher window is gone.") {}
    // The kind differs from the class name; code that matches on the kind has to look for
    // WindowError.
    std::string_view kind() const noexcept override { return "WindowError"; }
};

Value _text(std::string_view s) { return Value(std::string(s)); }

// The options with a limit and a proxy that the settings can change, shared by every transfer of the
// bridge.
ApiOptions _with_limit(ApiOptions options) {
    // Objects that the caller supplied are kept and missing ones are made. The constructor uses
    // both pointers without a check, so the options must pass through here first.
    if (!options.cdn.limit) options.cdn.limit = std::make_shared<RateLimit>();
    if (!options.cdn.proxy) options.cdn.proxy = std::make_shared<core::settings::ProxyChoice>();
    return options;
}

fs::path _path(const std::string& utf8) { return path_from_utf8(utf8); }

using Shared = Api::Shared;

Value _need_elevation(const std::string& path) {
    return Object{{"ok", false}, {"need_elevate", true}, {"path", path}};
}

// The folder moves into the closure because the job runs on after this call has returned. Full or
// quick checking is the caller's choice through check.
Value _start_install(const std::shared_ptr<Shared>& shared, const std::string& kind,
                     core::machine::InstallFolder folder, bool desktop, Check check) {
    return start_job(shared, kind,
                     [folder = std::move(folder), desktop, check](const std::shared_ptr<Shared>& s) {
                         install_game(s, folder, desktop, check);
                     });
}

// The folder is not passed along: the job takes the one on record in the settings.
Value _start_recorded(const std::shared_ptr<Shared>& shared, const std::string& kind, Check check) {
    return start_job(shared, kind,
                     [check](const std::shared_ptr<Shared>& s) { install_recorded_game(s, check); });
}

// A machine description without an is_admin function counts as not being an administrator.
bool _admin(const core::machine::Machine& machine) { return machine.is_admin && machine.is_admin(); }

/// The bytes an install of the manifest the bridge holds needs.
std::uint64_t _space_needed(const Shared& shared) {
    return texts::space_needed(published_bytes(shared.manifest_copy()));
}

// ---- Play and the valve

void _close_soon(std::shared_ptr<Window> window) noexcept {
    // Runs on a thread of its own, where an escaping exception would end the process. The pointer
    // is held by value, so the window object stays alive through the wait.
    std::this_thread::sleep_for(CLOSE_AFTER_PLAY);
    try {
        if (window) window->destroy();
    } catch (...) {
        // A window already gone is what this wanted.
    }
}

Value _inspection(const std::string& path, bool usable, std::string note) {
    return Object{{"path", path}, {"usable", usable}, {"note", std::move(note)}};
}

}  // namespace

// ---- Api

Api::Api(ApiOptions options) : m_shared(std::make_shared<Shared>(_with_limit(std::move(options)))) {
    // The settings are read first because the limit and the proxy come from them. Both are set on
    // the shared objects, so the endpoint copies handed to later transfers follow without being
    // rebuilt.
    m_shared->settings = core::settings::load();
    m_shared->options.cdn.limit->set(core::settings::download_limit(m_shared->settings.download_limit));
    m_shared->options.cdn.proxy->set(core::settings::proxy(m_shared->settings.proxy));
}

Api::~Api() = default;

void Api::set_window(std::shared_ptr<Window> window) {
    std::scoped_lock lock(m_shared->window_mutex);
    m_shared->window = std::move(window);
}

core::settings::Settings Api::settings() const { return m_shared->settings_copy(); }

void Api::minimize() {
    const auto window = m_shared->the_window();
    if (!window) throw WindowGone();
    window->minimize();
}

void Api::close() {
    const auto window = m_shared->the_window();
    if (!window) throw WindowGone();
    window->destroy();
}

bool Api::open_site() {
    open_quietly(std::string(core::settings::SITE));
    return true;
}

bool Api::open_install_folder() {
    const std::string root = m_shared->install_root_text();
    std::error_code ec;
    // An unreadable folder gives false, as an empty path does. True means that opening was tried;
    // open_quietly does not report a failure.
    if (root.empty() || !fs::is_directory(_path(root), ec)) return false;
    open_quietly(root);
    return true;
}

// Gathers everything the page shows into one answer. The settings are copied once at the start, so
// the members taken from that copy agree with each other even if another thread changes a setting
// meanwhile.
Value Api::state() {
    Shared& s = *m_shared;
    const core::settings::Settings settings = s.settings_copy();
    const std::string root = core::settings::setting_text(settings.install_root);
    Value manifest = nullptr;
    std::string manifest_error;
    Value update_bytes = nullptr;
    {
        // Held just while the manifest's figures and its error are copied into values; the block
        // ends it before the calls to the machine, the disk and the job runner below.
        std::scoped_lock lock(s.documents_mutex);
        // The size was reckoned for one manifest version. If the manifest has been replaced since,
        // the versions differ and the page gets null, not the size of another update.
        if (s.manifest && s.update_size && s.update_size->version == s.manifest->version)
            update_bytes = number(s.update_size->bytes);
        if (s.manifest)
            manifest = Object{{"version", s.manifest->version},
                              {"files", number(s.manifest->totals.files)},
                              {"bytes", number(s.manifest->totals.bytes)},
                              {"pretty", texts::fmt(s.manifest->totals.bytes)}};
        manifest_error = s.manifest_error;
    }
    const bool is_admin = s.options.machine.is_admin ? s.options.machine.is_admin() : false;
    return Object{{"app", Object{{"name", _text(core::settings::APP)},
                                 {"publisher", _text(core::settings::PUBLISHER)},
                                 {"site", _text(core::settings::SITE)},
                                 {"realm", _text(core::settings::REALM_NAME)},
                                 {"version", _text(APP_VERSION)}}},
                  {"installed", core::settings::installed(_path(root))},
                  {"install_root", root},
                  {"default_root", utf8_of(core::machine::default_install_root())},
                  {"is_admin", is_admin},
                  {"manifest", std::move(manifest)},
                  {"manifest_error", manifest_error},
                  {"update_available", s.game_behind()},
                  {"update_bytes", s.game_behind() ? std::move(update_bytes) : Value(nullptr)},
                  {"launcher_update", s.launcher_status()},
                  {"local_version", core::settings::setting_text(settings.manifest_version)},
                  {"account", settings.account},
                  {"remember", vtl::truthy(settings.remember)},
                  {"autologin", vtl::truthy(settings.autologin)},
                  {"has_password", core::settings::creds::have()},
                  {"desktop_shortcut", vtl::truthy(settings.desktop_shortcut)},
                  {"close_on_play", vtl::truthy(settings.close_on_play)},
                  {"ui_valve", vtl::truthy(settings.ui_valve)},
                  {"download_limit",
                   static_cast<std::int64_t>(core::settings::download_limit(settings.download_limit))},
                  {"proxy", core::settings::proxy(settings.proxy)},
                  {"socks_proxy", platform::socks_proxy_supported()},
                  {"wine_needed", platform::windows_programs_need_wine()},
                  {"steam", !core::machine::steam_shortcut_files().empty()},
                  {"wine_first_start", wine_first_start(settings)},
                  {"wine", core::settings::setting_text(settings.wine)},
                  {"wine_prefix", core::settings::setting_text(settings.wine_prefix)},
                  {"job", to_value(poll())}};
}

JobRecord Api::poll() const { return m_shared->jobs->poll(); }

// The order matters: the update size is reckoned for the manifest just refreshed, and state()
// reports it only when the two versions match.
Value Api::refresh_manifest() {
    m_shared->refresh_manifest();
    reckon_update(m_shared);
    return state();
}

Value Api::check_launcher() {
    m_shared->check_launcher();
    return m_shared->launcher_status();
}

Value Api::launcher_status() { return m_shared->launcher_status(); }

// The answer is true whether or not a job was there to cancel.
bool Api::cancel() {
    m_shared->jobs->cancel();
    return true;
}

Value Api::pause() {
    if (!m_shared->jobs->pause())
        return result(false, "Nothing is downloading now, so there is nothing to pause.");
    return result(true);
}

Value Api::resume() {
    if (!m_shared->jobs->resume()) return result(false, "Nothing is paused, so there is nothing to resume.");
    return result(true);
}

// ---- Choosing, checking and installing the game folder

std::string Api::browse() {
    // Suggests an install folder from the one the player picked. An empty answer means the dialog
    // was closed without a choice.
    const auto window = m_shared->the_window();
    if (!window) throw WindowGone();
    const std::vector<std::string> chosen = window->choose_folder();
    if (chosen.empty()) return {};
    fs::path folder = _path(chosen.front());
    // A path that ends in a separator has no filename, so for "/games/" the name is taken from the
    // parent path and is "games".
    const fs::path last = folder.has_filename() ? folder.filename() : folder.parent_path().filename();
    // A folder that already bears the launcher's name, in upper or lower case, is returned as
    // chosen, so the name is not appended a second time.
    if (ascii_lower(utf8_of(last)) == ascii_lower(core::settings::APP)) return chosen.front();
    // Drops a trailing separator: "/games/" becomes "/games". A bare root such as "/" has no
    // relative part and stays as it is.
    if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
    return utf8_of(folder / std::string(core::settings::APP));
}

Value Api::locate() {
    const auto window = m_shared->the_window();
    if (!window) throw WindowGone();
    const std::vector<std::string> chosen = window->choose_folder();
    // An empty path without the other members tells the page that the dialog was cancelled; a
    // chosen folder gets the full answer of inspect.
    if (chosen.empty()) return Object{{"path", ""}};
    return inspect(chosen.front());
}

// Judges a folder by what is present: the game's program or a Data folder is enough to make it
// usable. No file is read here; the job that adopt starts does the checking.
Value Api::inspect(std::string_view raw) {
    const std::string path = core::machine::clean_path(raw);
    const fs::path folder = _path(path);
    std::error_code ec;
    if (path.empty() || !fs::is_directory(folder, ec))
        return _inspection(path, false, "That folder does not exist.");
    // The error code keeps these tests from throwing; an entry that cannot be examined counts as
    // missing.
    const bool exe = fs::is_regular_file(core::settings::game_exe(folder), ec);
    const bool data = fs::is_directory(platform::any_case(folder, "Data"), ec);
    if (!exe && !data)
        return _inspection(
            path, false,
            "No World of Warcraft client there - no Wow.exe and no Data folder. Pick the folder "
            "that contains them.");
    if (exe)
        return _inspection(path, true,
                           "Found a client. Every file will be checked against the manifest and only what is "
                           "missing or damaged gets downloaded.");
    return _inspection(
        path, true,
        "Found a Data folder but no Wow.exe. What is there will be kept and the rest downloaded.");
}

Value Api::adopt(std::string_view raw, bool desktop_shortcut) {
    // Inspected again even if the page has just called locate, because the path comes from the
    // page and the folder may have changed since.
    const Value inspection = inspect(raw);
    const std::string path = member_text(inspection, "path");
    // The result of find is used without a check, which holds because _inspection puts usable into
    // each of its answers.
    if (!vtl::truthy(*inspection.find("usable"))) return result(false, member_text(inspection, "note"));
    const core::machine::Machine& machine = m_shared->options.machine;
    std::optional<core::machine::InstallFolder> folder;
    try {
        folder = core::machine::InstallFolder::check(path, _space_needed(*m_shared), machine,
                                                     core::machine::Placement::AsChosen);
    } catch (const FolderRefused& e) {
        return result(false, e.what());
    }
    // Elevation is asked for only when the machine can test for writing, the test fails and the
    // process is not an administrator. The path is saved first so that the elevated process, which
    // starts anew, finds it in the settings.
    if (machine.writable && !machine.writable(path) && !_admin(machine)) {
        m_shared->change_settings([&](core::settings::Settings& s) { s.install_root = path; });
        return _need_elevation(path);
    }
    // The optional is filled here: a refusal has already returned from the catch above.
    return _start_install(m_shared, "verify", std::move(*folder), desktop_shortcut,
                          core::delivery::SurveyMode::Full);
}

Value Api::validate(std::string_view raw) {
    core::machine::Validation v =
        core::machine::validate_target(raw, _space_needed(*m_shared), m_shared->options.machine);
    // A folder the install would refuse ("D:\Games\..", the home folder's parent) is not ok either.
    if (_path(v.path).is_absolute()) {
        // At most one refusal is added. The path itself is tested first, and the folder the game
        // would go into only when the path passed. A path that is not absolute skips both and
        // keeps the verdict of validate_target.
        auto refusal = core::machine::path_refusal(v.path);
        if (!refusal)
            refusal = core::machine::folder_refusal(utf8_of(core::machine::game_folder_for(_path(v.path))));
        if (refusal) {
            v.problems.push_back(*refusal);
            v.ok = false;
        }
    }
    Array problems(v.problems.begin(), v.problems.end());
    // The sizes go out twice, as numbers to reckon with and as text to show. A missing suggestion
    // is null, not an empty text.
    return Object{{"path", v.path},
                  {"need", number(v.need)},
                  {"free", number(v.free)},
                  {"needs_admin", v.needs_admin},
                  {"ok", v.ok},
                  {"problems", std::move(problems)},
                  {"suggestion", v.suggestion ? Value(*v.suggestion) : Value(nullptr)},
                  {"existing", v.existing},
                  {"need_pretty", texts::fmt(v.need)},
                  {"free_pretty", texts::fmt(v.free)}};
}

bool Api::elevate() {
    // The window closes only after the elevated process has started; if the start fails, for
    // instance because the player declines, this launcher stays open.
    if (!platform::start_elevated(m_shared->self_exe())) return false;
    if (const auto window = m_shared->the_window()) window->destroy();
    return true;
}

Value Api::install(std::string_view raw, bool desktop_shortcut) {
    // Checked before anything is saved, also on the way to an elevated restart. A path that is not a
    // full one fails in the job, with the validation's own sentence.
    std::optional<core::machine::InstallFolder> folder;
    try {
        folder =
            core::machine::InstallFolder::check(raw, _space_needed(*m_shared), m_shared->options.machine);
    } catch (const FolderRefused& e) {
        return result(false, e.what());
    }
    // The path saved is the checked folder's own text, not the raw input. The shortcut choice is
    // saved with it, because the elevated process does not receive this call's arguments.
    if (folder->validation().needs_admin && !_admin(m_shared->options.machine)) {
        const std::string path = folder->text();
        m_shared->change_settings([&](core::settings::Settings& s) {
            s.install_root = path;
            s.desktop_shortcut = desktop_shortcut;
        });
        return _need_elevation(path);
    }
    return _start_install(m_shared, "install", std::move(*folder), desktop_shortcut,
                          core::delivery::SurveyMode::Full);
}

Value Api::update() {
    // What the installer verified itself and finds unchanged is not read again.
    return _start_recorded(m_shared, "update", core::delivery::SurveyMode::Quick);
}

// No mode is given, so the choice of how to check the files is left to install_recorded_game.
Value Api::repair() { return _start_recorded(m_shared, "repair", std::nullopt); }

// ---- Play, settings and the UI valve

Value Api::play(std::string_view raw_account, std::string_view raw_password, bool remember, bool autologin) {
    // The refusals come before anything is saved or locked, so a refused Play leaves the settings
    // and the stored password as they were. A launcher update is reported before a game update
    // when both are due.
    Shared& s = *m_shared;
    const fs::path root = _path(s.install_root_text());
    if (!core::settings::installed(root)) return result(false, "The game is not installed yet.");
    // Only a paused download is refused here. A job that is running and holds the folder is met at
    // lock_for_change below.
    if (s.jobs->poll().paused) return result(false, std::string(PAUSED_REFUSAL));
    if (vtl::truthy(*s.launcher_status().find("available")))
        return Object{{"ok", false},
                      {"launcher_update", true},
                      {"error",
                       "A required launcher update has to install first. It restarts the launcher by "
                       "itself; if it keeps failing, download the latest from " +
                           std::string(core::settings::SITE) + "."}};
    if (s.game_behind())
        return Object{{"ok", false},
                      {"update_required", true},
                      {"error", "The game has to update before it can start."}};

    // White space around the account name is dropped; the password is taken exactly as typed.
    const std::string account(trim_white_space(raw_account));
    std::string password(raw_password);
    // An empty password field stands for the stored password when the player wants it remembered
    // or wants to be logged in automatically.
    if (password.empty() && (remember || autologin) && core::settings::creds::have())
        password = core::settings::creds::recall();
    // Automatic login needs both an account and a password. Without either the setting is saved as
    // off, even if the page asked for it.
    const bool stored_autologin = autologin && !account.empty() && !password.empty();
    s.change_settings([&](core::settings::Settings& settings) {
        settings.account = account;
        settings.remember = remember;
        settings.autologin = stored_autologin;
    });
    // An empty password does not overwrite the stored one. Forgetting has to come after the recall
    // above: with remember off, autologin on and an empty field, the stored password still serves
    // this launch and is then forgotten, so the next such Play has none and saves autologin as
    // off.
    if (remember && !password.empty()) core::settings::creds::remember(password);
    if (!remember) core::settings::creds::forget();

    std::int64_t pid = 0;
    core::launch::PrepareRecord prepared;
    std::string snapshot_note;
    try {
        // The snapshot and what Play writes into WTF happen while no other launcher or job writes there;
        // the client, once started, is the folder's own.
        const auto folder = core::machine::lock_for_change(root);
        snapshot_note = snapshot_before(s, root, "play");
        // Taken after the folder's lock, so a Play that finds the folder busy fails before it can
        // wait here. Both locks end with the try block, once the client has been started.
        std::scoped_lock launch(s.launch_mutex);
        // The guards work on a copy; what they change (the valve's ownership record) comes back into
        // the bridge's record through the save function, under the settings lock.
        core::settings::Settings copy = s.settings_copy();
        core::launch::LaunchRequest request;
        request.account = account;
        // The password is handed over only when automatic login will be used; otherwise the launch
        // gets an empty one.
        request.password = stored_autologin ? password : std::string();
        request.realm_host = s.options.realm_host;
        // The request holds a pointer to the local copy, so copy has to stay in scope until launch
        // returns.
        request.settings = &copy;
        // Only the ownership record is taken back. Writing the whole copy would undo any other
        // setting changed since it was made. The shared state is captured by value, so the
        // function can still be called after play has returned.
        request.save = [shared = m_shared](const core::settings::Settings& changed) {
            shared->change_settings(
                [&](core::settings::Settings& mine) { mine.ui_valve_owned = changed.ui_valve_owned; });
        };
        core::launch::Launched launched = core::launch::launch(root, request, *s.exit_waits);
        pid = launched.process.id();
        prepared = std::move(launched.prepared);
    } catch (const Error& e) {
        return result(false, e.what());  // FolderBusy, StaleCopyInUse, WineError, GameConfigError: sentences
    } catch (const std::exception& e) {
        // An exception outside the launcher's own Error family has no sentence meant for the
        // player, so one is built here. This handler has to stay after the one for Error, which
        // would otherwise never be reached.
        return result(false, texts::for_player("Play failed", e));
    }
    // The notes are joined into one text with single spaces; none of them stops the launch, which
    // has already succeeded here.
    std::string ui_note = texts::ui_note(prepared.ui);
    for (const std::string& twin : prepared.case_twins) ui_note += (ui_note.empty() ? "" : " ") + twin;
    // Without the session file the login screen takes the name from Config.wtf alone.
    if (!prepared.autologin && std::ranges::count(prepared.cvars_skipped, "accountName"))
        ui_note += std::string(ui_note.empty() ? "" : " ") + ACCOUNT_NOT_FILLED;
    // Detached so that the answer goes back at once and the window closes later. The thread gets
    // the window's pointer and nothing of this object, so it does not depend on the Api still
    // being there.
    if (vtl::truthy(s.settings_copy().close_on_play)) std::thread(_close_soon, s.the_window()).detach();
    return with_note({{"ok", true}, {"autologin", prepared.autologin}, {"pid", pid}, {"ui_note", ui_note}},
                     snapshot_note);
}

// The app:: prefix is needed here and in the other forwarding methods: without it the name would
// find the member itself, not the free function that does the work.
Value Api::set_setting(std::string_view key, const Value& value) {
    return app::set_setting(m_shared, key, value);
}
Value Api::set_ui_valve(bool on) { return app::set_ui_valve(m_shared, on); }
Value Api::forget_password() { return app::forget_password(m_shared); }

// ---- The launcher's self-update

Value Api::update_launcher() {
    // The feed is copied under the lock, so the checks below and the job work on the same offer
    // even if a new check replaces the shared one meanwhile.
    Value feed = Object{};
    {
        std::scoped_lock lock(m_shared->documents_mutex);
        if (m_shared->launcher_feed) feed = *m_shared->launcher_feed;
    }
    // Without a feed the object is empty, so the address and the digest come out empty and the
    // call ends in the refusal below.
    const std::string url = member_text(feed, "url");
    const std::string sha = member_text(feed, "sha256");
    const std::string version = core::delivery::version_text(feed.find("version"));
    // An offer without a digest is refused like a missing one, and so is a version that does not
    // count as newer than the running one.
    if (url.empty() || sha.empty() || !core::delivery::newer(version, APP_VERSION))
        return result(false, "No launcher update available.");
    // A program is only ever fetched over a verified connection.
    if (url.rfind("https://", 0) != 0)
        return result(false, "The launcher update is not offered over HTTPS, so it is not installed.");
    // The closure takes over the copy that was just checked and does not read the shared feed
    // again.
    return start_job(m_shared, "launcher", [feed = std::move(feed)](const std::shared_ptr<Shared>& s) {
        app::update_launcher(s, core::delivery::offer_of(feed));
    });
}

// ---- Addons, snapshots, Wine and Steam (app/addons, app/snapshots, app/wine_steam)

Value Api::addon_list() { return app::addon_list(m_shared); }
Value Api::addon_install(std::string_view addon_id) { return app::addon_install(m_shared, addon_id); }
Value Api::addon_remove(std::string_view addon_id) { return app::addon_remove(m_shared, addon_id); }
Value Api::addon_roll_back(std::string_view addon_id) { return app::addon_roll_back(m_shared, addon_id); }
Value Api::addon_adopt(std::string_view addon_id) { return app::addon_adopt(m_shared, addon_id); }
Value Api::addon_update_all() { return app::addon_update_all(m_shared); }
bool Api::open_addons_folder() { return app::open_addons_folder(m_shared); }

Value Api::snapshot_list() { return app::snapshot_list(m_shared); }
Value Api::snapshot_restore(std::string_view id, std::string_view account, std::string_view realm,
                            std::string_view character) {
    return app::snapshot_restore(m_shared, id, account, realm, character);
}
Value Api::snapshot_import(std::string_view path, std::string_view account, std::string_view realm,
                           std::string_view character) {
    return app::import_settings(m_shared, path, account, realm, character);
}
Value Api::snapshot_import_offer() { return app::import_offer(); }

Value Api::wine_info() { return app::wine_info(m_shared); }
Value Api::open_wine_config() { return app::open_wine_config(m_shared); }
bool Api::open_logs_folder() { return app::open_logs_folder(); }
Value Api::add_to_steam() { return app::add_to_steam(m_shared); }

// Being noexcept, this must not let an exception out, or the process ends. Failures such as
// WindowGone therefore have to become an Answer inside dispatch.
Api::Answer Api::call(std::string_view op, const Array& args) noexcept { return dispatch(*this, op, args); }

std::vector<std::string> Api::operations() { return operation_names(); }

}  // namespace vtl::app
