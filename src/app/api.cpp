#include "app/api.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "app/dispatch.h"
#include "app/install_flow.h"
#include "app/shared.h"
#include "app/texts.h"
#include "base/errors.h"
#include "base/text.h"
#include "core/addons/catalogue.h"
#include "core/addons/install.h"
#include "core/addons/previous.h"
#include "core/addons/requires.h"
#include "core/addons/state.h"
#include "core/addons/unrecorded.h"
#include "core/delivery/manifest.h"
#include "core/delivery/self_update.h"
#include "core/launch/launch.h"
#include "core/launch/session.h"
#include "core/launch/wine.h"
#include "core/machine/ownership.h"
#include "core/machine/steam.h"
#include "core/machine/winpath.h"
#include "core/machine/winsetup.h"
#include "core/settings/creds.h"
#include "core/snapshots/restore.h"
#include "core/snapshots/store.h"
#include "platform/clock.h"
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
    std::string_view kind() const noexcept override { return "WindowError"; }
};

Value _text(std::string_view s) { return Value(std::string(s)); }
Value _number(std::uint64_t n) { return Value(static_cast<std::int64_t>(n)); }

// Whether this Play makes the Wine prefix first, which takes a while: the page then says so.
bool _wine_first_start(const core::settings::Settings& settings) {
    const fs::path root = path_from_utf8(core::settings::setting_text(settings.install_root));
    return platform::windows_programs_need_wine() && core::settings::installed(root) &&
           platform::needs_wine(core::settings::game_exe(root)) &&
           !core::launch::prefix_ready(
               core::launch::game_prefix(root, core::settings::setting_text(settings.wine_prefix)));
}

// The Wine program and prefix come from the page as text: the program must be a full path of an
// executable file whose name begins with "wine", so that no other program can be named to run at Play;
// the prefix a full path. Empty text leaves the choice to the launcher.
std::optional<std::string> _wine_refusal(std::string_view key, const std::string& path) {
    if (path.empty()) return std::nullopt;
    const fs::path chosen = path_from_utf8(path);
    if (!chosen.is_absolute()) return std::string(key) + " takes a full path.";
    if (key == "wine" && (!utf8_of(chosen.filename()).starts_with("wine") || !core::launch::find_wine(path)))
        return path + " is not a Wine program. Choose the wine program itself (for example /usr/bin/wine).";
    return std::nullopt;
}

// The options with a limit that the settings can change, shared by every transfer of the bridge.
ApiOptions _with_limit(ApiOptions options) {
    if (!options.cdn.limit) options.cdn.limit = std::make_shared<RateLimit>();
    return options;
}

Value _result(bool ok, std::string error = {}) {
    Object r{{"ok", ok}};
    if (!ok) r.emplace_back("error", std::move(error));
    return r;
}

std::string _member_text(const Value& record, std::string_view name) {
    const Value* v = record.find(name);
    return v && v->text() ? *v->text() : std::string();
}

fs::path _path(const std::string& utf8) { return path_from_utf8(utf8); }

/// `answer` with the snapshot's note, when there is one.
Value _with_note(Object answer, std::string note) {
    if (!note.empty()) answer.emplace_back("snapshot_note", std::move(note));
    return answer;
}

/// Takes a snapshot of the player's settings before a change; never fails the change: a problem is the
/// note it answers (empty when all went well).
std::string _snapshot_before(const Api::Shared& shared, const fs::path& root, std::string_view reason) {
    try {
        const auto limit = core::snapshots::limit_bytes(shared.settings_copy().snapshot_limit_mb);
        const core::snapshots::Taken taken =
            core::snapshots::take(core::snapshots::store_dir(), root, reason, limit);
        if (taken.skipped.empty()) return {};
        return "Your game settings were saved, except " + std::to_string(taken.skipped.size()) +
               (taken.skipped.size() == 1 ? " file" : " files") + ": " + taken.skipped.front();
    } catch (const std::exception& e) {
        texts::trace("The snapshot of the game settings failed", e);
        return "Your game settings could not be saved first (" + describe(e) +
               "). Free some space on the disk, then play again to save them.";
    }
}

using Shared = Api::Shared;

constexpr std::string_view PAUSED_REFUSAL = "A download is paused: resume it or cancel it first.";

using JobFunction = std::function<void(const std::shared_ptr<Shared>&)>;

/// Starts `job` as the one job `kind`; the worker owns the shared state, so closing the window ends the
/// job where it stands.
Value _start(const std::shared_ptr<Shared>& shared, const std::string& kind, JobFunction job) {
    if (!shared->jobs->start(kind, [shared, job = std::move(job)] { job(shared); }))
        return _result(false, shared->jobs->poll().paused ? std::string(PAUSED_REFUSAL)
                                                          : std::string("Something is already running."));
    return _result(true);
}

Value _need_elevation(const std::string& path) {
    return Object{{"ok", false}, {"need_elevate", true}, {"path", path}};
}

Value _start_install(const std::shared_ptr<Shared>& shared, const std::string& kind, std::string path,
                     bool desktop, Check check) {
    return _start(shared, kind, [path = std::move(path), desktop, check](const std::shared_ptr<Shared>& s) {
        install_game(s, path, desktop, check);
    });
}

// ---- Play and the valve

void _close_soon(std::shared_ptr<Window> window) noexcept {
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
    m_shared->settings = core::settings::load();
    m_shared->options.cdn.limit->set(core::settings::download_limit(m_shared->settings.download_limit));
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

namespace {

void _open(const std::string& target) {
    try {
        platform::open_with_default(target);
    } catch (const std::exception& e) {
        texts::trace("Cannot open " + target, e);
    }
}

}  // namespace

bool Api::open_site() {
    _open(std::string(core::settings::SITE));
    return true;
}

bool Api::open_install_folder() {
    const std::string root = m_shared->install_root_text();
    std::error_code ec;
    if (root.empty() || !fs::is_directory(_path(root), ec)) return false;
    _open(root);
    return true;
}

Value Api::state() {
    Shared& s = *m_shared;
    const core::settings::Settings settings = s.settings_copy();
    const std::string root = core::settings::setting_text(settings.install_root);
    Value manifest = nullptr;
    std::string manifest_error;
    Value update_bytes = nullptr;
    {
        std::scoped_lock lock(s.documents_mutex);
        if (s.manifest && s.update_size && s.update_size->version == s.manifest->version)
            update_bytes = _number(s.update_size->bytes);
        if (s.manifest)
            manifest = Object{{"version", s.manifest->version},
                              {"files", _number(s.manifest->totals.files)},
                              {"bytes", _number(s.manifest->totals.bytes)},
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
                  {"wine_needed", platform::windows_programs_need_wine()},
                  {"steam", !core::machine::steam_shortcut_files().empty()},
                  {"wine_first_start", _wine_first_start(settings)},
                  {"wine", core::settings::setting_text(settings.wine)},
                  {"wine_prefix", core::settings::setting_text(settings.wine_prefix)},
                  {"job", to_value(poll())}};
}

JobRecord Api::poll() const { return m_shared->jobs->poll(); }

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

bool Api::cancel() {
    m_shared->jobs->cancel();
    return true;
}

Value Api::pause() {
    if (!m_shared->jobs->pause())
        return _result(false, "Nothing is downloading now, so there is nothing to pause.");
    return _result(true);
}

Value Api::resume() {
    if (!m_shared->jobs->resume()) return _result(false, "Nothing is paused, so there is nothing to resume.");
    return _result(true);
}

// ---- Choosing, checking and installing the game folder

std::string Api::browse() {
    const auto window = m_shared->the_window();
    if (!window) throw WindowGone();
    const std::vector<std::string> chosen = window->choose_folder();
    if (chosen.empty()) return {};
    fs::path folder = _path(chosen.front());
    const fs::path last = folder.has_filename() ? folder.filename() : folder.parent_path().filename();
    if (ascii_lower(utf8_of(last)) == ascii_lower(core::settings::APP)) return chosen.front();
    if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
    return utf8_of(folder / std::string(core::settings::APP));
}

Value Api::locate() {
    const auto window = m_shared->the_window();
    if (!window) throw WindowGone();
    const std::vector<std::string> chosen = window->choose_folder();
    if (chosen.empty()) return Object{{"path", ""}};
    return inspect(chosen.front());
}

Value Api::inspect(std::string_view raw) {
    const std::string path = texts::clean_path(raw);
    const fs::path folder = _path(path);
    std::error_code ec;
    if (path.empty() || !fs::is_directory(folder, ec))
        return _inspection(path, false, "That folder does not exist.");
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
    const Value inspection = inspect(raw);
    const std::string path = _member_text(inspection, "path");
    if (!vtl::truthy(*inspection.find("usable"))) return _result(false, _member_text(inspection, "note"));
    // The folder becomes the launcher's to delete from at the uninstall: one that never may is refused.
    if (const auto refusal = core::machine::folder_refusal(path)) return _result(false, *refusal);
    const core::machine::Machine& machine = m_shared->options.machine;
    const bool admin = machine.is_admin && machine.is_admin();
    if (machine.writable && !machine.writable(path) && !admin) {
        m_shared->change_settings([&](core::settings::Settings& s) { s.install_root = path; });
        return _need_elevation(path);
    }
    return _start_install(m_shared, "verify", path, desktop_shortcut, core::delivery::SurveyMode::Full);
}

Value Api::validate(std::string_view raw) {
    core::machine::Validation v = core::machine::validate_target(
        raw, texts::space_needed(published_bytes(m_shared->manifest_copy())), m_shared->options.machine);
    // A folder the install would refuse ("D:\Games\..", the home folder's parent) is not ok either.
    if (_path(v.path).is_absolute()) {
        auto refusal = core::machine::path_refusal(v.path);
        if (!refusal)
            refusal = core::machine::folder_refusal(utf8_of(core::machine::game_folder_for(_path(v.path))));
        if (refusal) {
            v.problems.push_back(*refusal);
            v.ok = false;
        }
    }
    Array problems(v.problems.begin(), v.problems.end());
    return Object{{"path", v.path},
                  {"need", _number(v.need)},
                  {"free", _number(v.free)},
                  {"needs_admin", v.needs_admin},
                  {"ok", v.ok},
                  {"problems", std::move(problems)},
                  {"suggestion", v.suggestion ? Value(*v.suggestion) : Value(nullptr)},
                  {"existing", v.existing},
                  {"need_pretty", texts::fmt(v.need)},
                  {"free_pretty", texts::fmt(v.free)}};
}

bool Api::elevate() {
    if (!platform::start_elevated(m_shared->self_exe())) return false;
    if (const auto window = m_shared->the_window()) window->destroy();
    return true;
}

Value Api::install(std::string_view raw, bool desktop_shortcut) {
    std::string path = texts::clean_path(raw);
    // A path that is not a full one fails in the job, with the validation's own sentence. A full one is
    // checked before anything is saved: another game's folder, a folder of documents or the home folder
    // gets the game in a folder of its own, and a folder that can never be a game folder is refused.
    if (_path(path).is_absolute()) {
        if (const auto refusal = core::machine::path_refusal(path)) return _result(false, *refusal);
        path = utf8_of(core::machine::game_folder_for(_path(path)));
        if (const auto refusal = core::machine::folder_refusal(path)) return _result(false, *refusal);
    }
    const core::machine::Validation v = core::machine::validate_target(
        path, texts::space_needed(published_bytes(m_shared->manifest_copy())), m_shared->options.machine);
    const core::machine::Machine& machine = m_shared->options.machine;
    if (v.needs_admin && !(machine.is_admin && machine.is_admin())) {
        m_shared->change_settings([&](core::settings::Settings& s) {
            s.install_root = path;
            s.desktop_shortcut = desktop_shortcut;
        });
        return _need_elevation(path);
    }
    return _start_install(m_shared, "install", path, desktop_shortcut, core::delivery::SurveyMode::Full);
}

Value Api::update() {
    // What the installer verified itself and finds unchanged is not read again.
    return _start_install(m_shared, "update", m_shared->install_root_text(), false,
                          core::delivery::SurveyMode::Quick);
}

Value Api::repair() {
    return _start_install(m_shared, "repair", m_shared->install_root_text(), false, std::nullopt);
}

// ---- Play, settings and the UI valve

Value Api::play(std::string_view raw_account, std::string_view raw_password, bool remember, bool autologin) {
    Shared& s = *m_shared;
    const fs::path root = _path(s.install_root_text());
    if (!core::settings::installed(root)) return _result(false, "The game is not installed yet.");
    if (s.jobs->poll().paused) return _result(false, std::string(PAUSED_REFUSAL));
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

    const std::string account(trim_white_space(raw_account));
    std::string password(raw_password);
    if (password.empty() && (remember || autologin) && core::settings::creds::have())
        password = core::settings::creds::recall();
    const bool stored_autologin = autologin && !account.empty() && !password.empty();
    s.change_settings([&](core::settings::Settings& settings) {
        settings.account = account;
        settings.remember = remember;
        settings.autologin = stored_autologin;
    });
    if (remember && !password.empty()) core::settings::creds::remember(password);
    if (!remember) core::settings::creds::forget();

    std::int64_t pid = 0;
    core::launch::PrepareRecord prepared;
    const std::string snapshot_note = _snapshot_before(s, root, "play");
    {
        std::scoped_lock launch(s.launch_mutex);
        // The guards work on a copy; what they change (the valve's ownership record) comes back into
        // the bridge's record through the save function, under the settings lock.
        core::settings::Settings copy = s.settings_copy();
        core::launch::LaunchRequest request;
        request.account = account;
        request.password = stored_autologin ? password : std::string();
        request.realm_host = s.options.realm_host;
        request.settings = &copy;
        request.save = [shared = m_shared](const core::settings::Settings& changed) {
            shared->change_settings(
                [&](core::settings::Settings& mine) { mine.ui_valve_owned = changed.ui_valve_owned; });
        };
        try {
            core::launch::Launched launched = core::launch::launch(root, request, *s.exit_waits);
            pid = launched.process.id();
            prepared = std::move(launched.prepared);
        } catch (const Error& e) {
            return _result(false, e.what());  // StaleCopyInUse, WineError, GameConfigError: sentences
        } catch (const std::exception& e) {
            return _result(false, texts::kind_message(e));
        }
    }
    std::string ui_note = texts::ui_note(prepared.ui);
    for (const std::string& twin : prepared.case_twins) ui_note += (ui_note.empty() ? "" : " ") + twin;
    // Without the session file the login screen takes the name from Config.wtf alone.
    if (!prepared.autologin && std::ranges::count(prepared.cvars_skipped, "accountName"))
        ui_note += std::string(ui_note.empty() ? "" : " ") + ACCOUNT_NOT_FILLED;
    if (vtl::truthy(s.settings_copy().close_on_play)) std::thread(_close_soon, s.the_window()).detach();
    return _with_note({{"ok", true}, {"autologin", prepared.autologin}, {"pid", pid}, {"ui_note", ui_note}},
                      snapshot_note);
}

namespace {

/// The value a page may store under a setting: the type the setting holds by default.
std::optional<std::string> _refusal(std::string_view key, const Value& value) {
    const core::settings::Settings defaults;
    const Value* model = core::settings::setting(defaults, key);
    if (std::holds_alternative<bool>(model->data))
        return std::holds_alternative<bool>(value.data)
                   ? std::nullopt
                   : std::optional<std::string>(std::string(key) + " takes true or false.");
    if (model->text()) {
        if (!value.text()) return std::string(key) + " takes text.";
        return std::nullopt;
    }
    if (model->array()) {
        const Array* items = value.array();
        if (!items ||
            !std::all_of(items->begin(), items->end(), [](const Value& v) { return v.text() != nullptr; }))
            return std::string(key) + " takes a list of names.";
        return std::nullopt;
    }
    if (key == "download_limit") {
        const auto* n = std::get_if<std::int64_t>(&value.data);
        if (!n || *n < 0)
            return std::string("download_limit takes a whole number of bytes per second (0 for no limit).");
        return std::nullopt;
    }
    if (std::holds_alternative<std::int64_t>(model->data)) {
        const auto* n = std::get_if<std::int64_t>(&value.data);
        if (!n || *n <= 0 || *n > 1024 * 1024) return std::string(key) + " takes a whole number above zero.";
        return std::nullopt;
    }
    return std::string(key) + " cannot be set from the page.";
}

}  // namespace

Value Api::set_setting(std::string_view key, const Value& value) {
    const bool internal = std::find(core::settings::INTERNAL.begin(), core::settings::INTERNAL.end(), key) !=
                          core::settings::INTERNAL.end();
    const core::settings::Settings defaults;
    if (!core::settings::setting(defaults, key) || internal) return _result(false, "unknown setting");
    if (key == "ui_valve") {
        if (!std::holds_alternative<bool>(value.data)) return _result(false, "ui_valve takes true or false.");
        return set_ui_valve(std::get<bool>(value.data));
    }
    if (auto refusal = _refusal(key, value)) return _result(false, *refusal);
    Value stored = value;
    if (key == "install_root") {
        // A folder from the page is cleaned, and must be a full path, before anything uses it.
        const std::string path = texts::clean_path(*value.text());
        const bool full = m_shared->options.machine.drive_letters
                              ? core::machine::windows_drive(path).has_value()
                              : _path(path).is_absolute();
        if (!path.empty() && !full) return _result(false, "install_root takes a full path.");
        if (const auto refusal = core::machine::folder_refusal(path); refusal && !path.empty())
            return _result(false, *refusal);
        stored = path;
    }
    if (key == "wine" || key == "wine_prefix") {
        const std::string path = texts::clean_path(*value.text());
        if (auto refusal = _wine_refusal(key, path)) return _result(false, *refusal);
        stored = path;
    }
    m_shared->change_settings(
        [&](core::settings::Settings& s) { *core::settings::setting(s, key) = stored; });
    if (key == "remember" && !vtl::truthy(stored)) core::settings::creds::forget();
    if (key == "download_limit") m_shared->options.cdn.limit->set(core::settings::download_limit(stored));
    return _result(true);
}

Value Api::set_ui_valve(bool on) {
    Shared& s = *m_shared;
    s.change_settings([&](core::settings::Settings& settings) { settings.ui_valve = on; });
    const std::string root = s.install_root_text();
    if (on && !core::settings::installed(_path(root)))
        return Object{{"ok", true}, {"on", true}, {"note", "It will apply when the game is installed."}};
    core::guards::ValveReport report;
    try {
        std::scoped_lock launch(s.launch_mutex);
        const Value stored = s.settings_copy().ui_valve_owned;
        const core::guards::SaveOwnership save = [shared = m_shared](const core::guards::Ownership& record) {
            shared->change_settings([&](core::settings::Settings& mine) {
                mine.ui_valve_owned = core::guards::to_value(record);
            });
        };
        report = core::guards::reconcile(_path(root), on, stored, save).second;
    } catch (const std::exception& e) {
        texts::trace("The UI switch failed", e);
        return Object{{"ok", false}, {"on", on}, {"error", texts::kind_message(e)}};
    }
    return Object{{"ok", report.errors.empty()},
                  {"on", on},
                  {"note", texts::valve_note(report)},
                  {"error", texts::valve_failure(report)}};
}

Value Api::forget_password() {
    core::settings::creds::forget();
    m_shared->change_settings([](core::settings::Settings& s) {
        s.remember = false;
        s.autologin = false;
    });
    return _result(true);
}

// ---- The launcher's self-update

Value Api::update_launcher() {
    Value feed = Object{};
    {
        std::scoped_lock lock(m_shared->documents_mutex);
        if (m_shared->launcher_feed) feed = *m_shared->launcher_feed;
    }
    const std::string url = _member_text(feed, "url");
    const std::string sha = _member_text(feed, "sha256");
    const std::string version = core::delivery::version_text(feed.find("version"));
    if (url.empty() || sha.empty() || !core::delivery::newer(version, APP_VERSION))
        return _result(false, "No launcher update available.");
    // A program is only ever fetched over a verified connection.
    if (url.rfind("https://", 0) != 0)
        return _result(false, "The launcher update is not offered over HTTPS, so it is not installed.");
    return _start(m_shared, "launcher", [feed = std::move(feed)](const std::shared_ptr<Shared>& s) {
        app::update_launcher(s, core::delivery::offer_of(feed));
    });
}

// ---- Addons: blocking calls on the page's call thread, no job and no progress

namespace {

/// The page's text for a failed addon command: the two refusals that are sentences on their own as
/// they are, anything else as "{kind}: {message}".
std::string _addon_failure(const std::exception& e) {
    if (dynamic_cast<const AddonError*>(&e)) {
        const std::string_view message = e.what();
        if (message == core::addons::NO_GAME || message == core::addons::NOT_IN_CATALOGUE)
            return std::string(message);
    }
    return texts::kind_message(e);
}

core::addons::InstallOptions _addon_options(const ApiOptions& options) {
    core::addons::InstallOptions o;
    o.source = core::addons::Source{options.cdn.url("addons.json"), options.cdn};
    o.download.endpoint = options.cdn;
    return o;
}

}  // namespace

Value Api::addon_list() {
    const std::string root = m_shared->install_root_text();
    if (!core::settings::installed(_path(root)))
        return Object{{"ok", false}, {"error", std::string(core::addons::NO_GAME)}, {"addons", Array{}}};
    const std::vector<core::addons::Entry> entries =
        core::addons::catalogue(_addon_options(m_shared->options).source);
    Array addons = core::addons::status_json(_path(root), entries);
    // An installed addon whose replaced version is kept can be rolled back to it.
    for (Value& item : addons) {
        Object* fields = item.object();
        const Value* installed = item.find("installed");
        const Value* id = item.find("id");
        if (!fields || !installed || !vtl::truthy(*installed) || !id || !id->text()) continue;
        if (const auto kept = core::addons::previous(*id->text()))
            fields->emplace_back("previous_version", kept->version);
    }
    // Folders the launcher did not install: shown, never touched, adoptable when an entry names them.
    Array unrecorded;
    for (const core::addons::Unrecorded& u : core::addons::unrecorded(_path(root), entries))
        unrecorded.push_back(Object{{"folder", u.folder}, {"adoptable", u.adoptable}});
    Object answer{{"ok", true}, {"addons", std::move(addons)}};
    if (!unrecorded.empty()) answer.emplace_back("unrecorded", std::move(unrecorded));
    return answer;
}

namespace {

/// An addon command on the page's call thread: the player's settings are saved first (a problem is a
/// note in the answer), then `run` changes the AddOns folder; a failure is the answer's sentence.
Value _addon_command(const Api::Shared& shared, std::string_view reason, std::string_view failed,
                     const std::function<Object(const fs::path&)>& run) {
    try {
        const fs::path root = _path(shared.install_root_text());
        const std::string note =
            core::settings::installed(root) ? _snapshot_before(shared, root, reason) : std::string();
        return _with_note(run(root), note);
    } catch (const std::exception& e) {
        if (!dynamic_cast<const AddonError*>(&e)) texts::trace(failed, e);
        return _result(false, _addon_failure(e));
    }
}

}  // namespace

Value Api::addon_install(std::string_view addon_id) {
    return _addon_command(*m_shared, "addon_install", "The addon install failed", [&](const fs::path& root) {
        const auto result = core::addons::install_by_id(root, addon_id, _addon_options(m_shared->options));
        return Object{{"ok", true}, {"installed", core::addons::to_json(result)}};
    });
}

Value Api::addon_remove(std::string_view addon_id) {
    return _addon_command(*m_shared, "addon_remove", "The addon removal failed", [&](const fs::path& root) {
        if (core::settings::installed(root))
            core::addons::check_removable(core::addons::catalogue(_addon_options(m_shared->options).source),
                                          core::addons::load_state(), addon_id);
        core::addons::remove(root, addon_id);
        return Object{{"ok", true}};
    });
}

Value Api::addon_adopt(std::string_view addon_id) {
    return _addon_command(*m_shared, "addon_install", "The addon adoption failed", [&](const fs::path& root) {
        const core::addons::InstallOptions options = _addon_options(m_shared->options);
        const std::vector<core::addons::Entry> entries = core::addons::catalogue(options.source);
        const auto entry = std::find_if(entries.begin(), entries.end(),
                                        [&](const core::addons::Entry& e) { return e.id == addon_id; });
        if (entry == entries.end()) throw AddonError(std::string(core::addons::NOT_IN_CATALOGUE));
        // Recorded first, the player's folder is what the catalogue's version replaces, and is kept for
        // a roll back.
        core::addons::adopt(root, *entry);
        try {
            const auto result = core::addons::install(root, *entry, {}, options);
            return Object{{"ok", true}, {"installed", core::addons::to_json(result)}};
        } catch (...) {
            core::addons::unadopt(entry->id);  // The folders are the player's again, untouched.
            throw;
        }
    });
}

Value Api::addon_roll_back(std::string_view addon_id) {
    return _addon_command(
        *m_shared, "addon_install", "The addon roll back failed", [&](const fs::path& root) {
            const auto result = core::addons::roll_back(root, addon_id, _addon_options(m_shared->options));
            return Object{{"ok", true}, {"installed", core::addons::to_json(result)}};
        });
}

namespace {

// Updates every installed addon that the catalogue has in another version, one at a time: one that fails
// stays at its version and the rest go on; the last phase names both.
void _update_all(const std::shared_ptr<Shared>& s) {
    const fs::path root = _path(s->install_root_text());
    const core::addons::InstallOptions options = _addon_options(s->options);
    s->update_job([](JobRecord& j) { j.phase = "Looking for addon updates..."; });
    std::vector<core::addons::Status> due;
    for (core::addons::Status& status : core::addons::status(root, core::addons::catalogue(options.source)))
        if (status.installed && status.update) due.push_back(std::move(status));
    if (due.empty()) {
        s->update_job([](JobRecord& j) { j.phase = "Every addon is up to date."; });
        return;
    }
    const std::string note = _snapshot_before(*s, root, "addon_install");
    std::vector<std::string> updated, failed;
    for (std::size_t i = 0; i < due.size(); ++i) {
        const core::addons::Entry& entry = due[i].entry;
        const std::string name = core::addons::shown_name(entry);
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
        try {
            core::addons::install(root, entry, progress, options);
            updated.push_back(name + (entry.version.empty() ? "" : " " + entry.version));
        } catch (const std::exception& e) {
            if (!dynamic_cast<const AddonError*>(&e)) texts::trace("An addon update failed", e);
            const std::string why = _addon_failure(e);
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

Value Api::addon_update_all() {
    if (!core::settings::installed(_path(m_shared->install_root_text())))
        return _result(false, std::string(core::addons::NO_GAME));
    return _start(m_shared, "addons", _update_all);
}

bool Api::open_addons_folder() {
    const std::string root = m_shared->install_root_text();
    if (root.empty()) return false;
    const fs::path folder = core::addons::addons_dir(_path(root));
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return false;
    _open(utf8_of(folder));
    return true;
}

// ---- Snapshots of the player's settings

namespace {

// Why a snapshot was taken, as the page shows it.
std::string _why(std::string_view reason) {
    if (reason == "play") return "Before Play";
    if (reason == "addon_install") return "Before an addon install";
    if (reason == "addon_remove") return "Before an addon removal";
    if (reason == "restore") return "Before a restore";
    if (reason == "uninstall") return "Before the uninstall";
    return "Saved";
}

std::string _local_time(double taken) {
    const std::tm t = platform::local_time(static_cast<std::time_t>(taken));
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min);
    return text;
}

Array _texts(const std::vector<std::string>& items) { return Array(items.begin(), items.end()); }

}  // namespace

Value Api::snapshot_list() {
    const fs::path root = _path(m_shared->install_root_text());
    if (!core::settings::installed(root))
        return Object{{"ok", false},
                      {"error", "Install the game first."},
                      {"snapshots", Array{}},
                      {"damaged", Array{}}};
    const fs::path store = core::snapshots::store_dir();
    const core::snapshots::Listing listing = core::snapshots::list(store);
    // The tree as it is now, read with the newest snapshot's record so that unchanged files cost a look.
    std::vector<core::snapshots::FileEntry> now;
    try {
        const auto latest = core::snapshots::latest(store, root);
        std::int64_t stamp = 0;
        std::vector<std::string> skipped;
        std::error_code ec;
        const fs::path wtf = core::snapshots::wtf_dir(root);
        if (fs::is_directory(wtf, ec))
            now = core::snapshots::survey(wtf, latest ? &*latest : nullptr, nullptr, stamp, skipped);
    } catch (const std::exception& e) {
        texts::trace("Reading the game settings failed", e);
    }
    Array items;
    for (const core::snapshots::Snapshot& snapshot : listing.snapshots) {
        if (snapshot.root != utf8_of(root)) continue;
        const core::snapshots::Contents contents = core::snapshots::contents(snapshot);
        items.push_back(Object{{"id", snapshot.id},
                               {"taken", snapshot.taken},
                               {"when", _local_time(snapshot.taken)},
                               {"reason", snapshot.reason},
                               {"why", _why(snapshot.reason)},
                               {"files", _number(snapshot.files.size())},
                               {"differ", _number(core::snapshots::differences(snapshot, now))},
                               {"accounts", _texts(contents.accounts)},
                               {"characters", _texts(contents.characters)}});
    }
    return Object{{"ok", true}, {"snapshots", std::move(items)}, {"damaged", _texts(listing.damaged)}};
}

Value Api::snapshot_restore(std::string_view id, std::string_view account, std::string_view realm,
                            std::string_view character) {
    const fs::path root = _path(m_shared->install_root_text());
    if (!core::settings::installed(root)) return _result(false, "Install the game first.");
    try {
        // No Play starts while the files go back.
        std::scoped_lock launch(m_shared->launch_mutex);
        const auto limit = core::snapshots::limit_bytes(m_shared->settings_copy().snapshot_limit_mb);
        const core::snapshots::Restored restored = core::snapshots::restore(
            core::snapshots::store_dir(), root, id,
            {std::string(account), std::string(realm), std::string(character)}, limit);
        return Object{{"ok", true},
                      {"written", _number(restored.written)},
                      {"removed", _number(restored.removed)},
                      {"skipped", _texts(restored.skipped)},
                      {"undo_id", restored.undo_id}};
    } catch (const SnapshotError& e) {
        return _result(false, e.what());
    } catch (const std::exception& e) {
        texts::trace("The restore failed", e);
        return _result(false, texts::kind_message(e));
    }
}

// ---- Playing through Wine

Value Api::wine_info() {
    if (!platform::windows_programs_need_wine()) return Object{{"needed", false}};
    const core::settings::Settings settings = m_shared->settings_copy();
    const std::string root = core::settings::setting_text(settings.install_root);
    const std::string chosen_prefix = core::settings::setting_text(settings.wine_prefix);
    const std::optional<fs::path> wine = core::launch::find_wine(core::settings::setting_text(settings.wine));
    const std::string prefix = root.empty() && chosen_prefix.empty()
                                   ? ""
                                   : utf8_of(core::launch::game_prefix(_path(root), chosen_prefix));
    return Object{{"needed", true},
                  {"program", wine ? utf8_of(*wine) : ""},
                  {"version", wine ? core::launch::wine_version(*wine) : ""},
                  {"missing", wine ? "" : std::string(core::launch::WINE_MISSING)},
                  {"prefix", prefix},
                  {"own_prefix", chosen_prefix.empty()},
                  {"logs", utf8_of(core::launch::logs_dir())}};
}

Value Api::open_wine_config() {
    const core::settings::Settings settings = m_shared->settings_copy();
    const std::string root = core::settings::setting_text(settings.install_root);
    const std::string chosen_prefix = core::settings::setting_text(settings.wine_prefix);
    if (root.empty() && chosen_prefix.empty())
        return _result(false, "The game has no Wine folder before it is installed. Install the game first.");
    const std::optional<fs::path> wine = core::launch::find_wine(core::settings::setting_text(settings.wine));
    if (!wine) return _result(false, std::string(core::launch::WINE_MISSING));
    try {
        core::launch::open_wine_config(*wine, core::launch::game_prefix(_path(root), chosen_prefix));
        return _result(true);
    } catch (const WineError& e) {
        return _result(false, e.what());
    } catch (const std::exception& e) {
        texts::trace("Wine's configuration did not start", e);
        return _result(false, texts::kind_message(e));
    }
}

bool Api::open_logs_folder() {
    const fs::path folder = core::launch::logs_dir();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!fs::is_directory(folder, ec)) return false;
    _open(utf8_of(folder));
    return true;
}

Value Api::add_to_steam() {
    const std::vector<fs::path> files = core::machine::steam_shortcut_files();
    if (files.empty())
        return _result(false,
                       "No Steam installation was found for this user. Start Steam once, then try again.");
    const fs::path exe = m_shared->self_exe();
    const core::machine::SteamShortcut shortcut{std::string(core::settings::APP), exe, exe.parent_path(),
                                                m_shared->resource_dir() / "brand" / "icons" / "256.png"};
    try {
        const core::machine::SteamOutcome outcome =
            core::machine::add_to_steam(files, shortcut, platform::program_named_running("steam"));
        return Object{
            {"ok", true},
            {"note", outcome.added.empty()
                         ? "Vantorel is in Steam already."
                         : "Vantorel was added to Steam; it shows in the library when Steam starts."}};
    } catch (const SteamError& e) {
        return _result(false, e.what());
    }
}

Api::Answer Api::call(std::string_view op, const Array& args) noexcept { return dispatch(*this, op, args); }

std::vector<std::string> Api::operations() { return operation_names(); }

}  // namespace vtl::app
