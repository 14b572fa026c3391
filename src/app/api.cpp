/*
 * Carries out the operations the launcher's page can ask for: installing, checking and repairing
 * the game, starting it, changing settings, handling addons and updating the launcher itself. A
 * page call enters through Api::call, which finds the operation by name in a table, checks its
 * arguments and runs the matching Api method. Long work goes through _start to a detached thread
 * that reports into one job record, and the page follows it with poll. Api and the job threads
 * share one Shared object by shared_ptr, so a thread can outlive the Api. Each group of members in
 * Shared has its own mutex, and network and disk work is kept outside the locks that readers such
 * as state and poll need.
 */
#include "app/api.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>
#include <utility>

#include "base/errors.h"
#include "base/text.h"
#include "core/addons/catalogue.h"
#include "core/addons/install.h"
#include "core/delivery/http_source.h"
#include "core/delivery/installer.h"
#include "core/delivery/manifest.h"
#include "core/delivery/published.h"
#include "core/launch/client_files.h"
#include "core/launch/launch.h"
#include "core/launch/session.h"
#include "core/machine/registration.h"
#include "core/machine/winpath.h"
#include "core/machine/winsetup.h"
#include "core/settings/creds.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/http.h"
#include "platform/process.h"
#include "platform/sha256.h"
#include "platform/shell.h"
#include "platform/signature.h"

namespace vtl::app {

namespace fs = std::filesystem;
using vtl::Array;
using vtl::Object;
using vtl::Value;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view USER_AGENT = "Vantorel-Launcher";
constexpr std::chrono::seconds MANIFEST_TIMEOUT = 25s;
constexpr std::chrono::seconds FEED_TIMEOUT = 20s;
constexpr std::chrono::seconds LAUNCHER_TIMEOUT = 60s;
constexpr std::size_t INSTALL_WORKERS = 8;
// 256 KiB: the launcher download is written, hashed and reported in steps of this size, so the job
// lock is taken once per block and not once per network read.
constexpr std::size_t LAUNCHER_BLOCK = 262'144;
// A launcher feed is a handful of short members; anything near these caps is not one.
constexpr JsonLimits FEED_LIMITS{.max_bytes = 1024 * 1024, .max_depth = 64};
constexpr std::string_view LAUNCHER_DOWNLOAD = "VantorelSetup-update.exe";
constexpr auto CLOSE_AFTER_PLAY = 2500ms;
constexpr auto PAUSE_BEFORE_SETUP = 1200ms;
constexpr auto QUIT_AFTER_SETUP = 1000ms;

// The switches make the setup program run without windows, questions or a reboot, since the
// launcher is about to close and nobody would be guiding it.
const std::vector<std::string> SETUP_ARGS = {"/VERYSILENT", "/NORESTART", "/SUPPRESSMSGBOXES", "/relaunch=1"};

/// A failure of the bridge's own steps, worded for the player; the job shows it as "RuntimeError: ...".
class RuntimeFailure final : public Failure {
public:
    using Failure::Failure;
    std::string_view kind() const noexcept override { return "RuntimeError"; }
};

/// A document that arrived but is not UTF-8 JSON.
class DocumentError final : public Failure {
public:
    using Failure::Failure;
    std::string_view kind() const noexcept override { return "JsonError"; }
};

/// A launcher feed without a valid signature of the build's key.
class SignatureError final : public Failure {
public:
    using Failure::Failure;
    std::string_view kind() const noexcept override { return "SignatureError"; }
};

/// The bytes that hexadecimal text stands for; absent when it is not hexadecimal of even length.
std::optional<std::string> _unhex(std::string_view text) {
    // Two digits make one byte, so an odd length cannot be right. Empty text passes and gives
    // empty bytes, not an absent value.
    if (text.size() % 2) return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        const auto r = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
        // from_chars stops quietly at the first character it cannot use, so the end pointer has to
        // be tested as well: "4a" gives 74, while "4g" reads only the 4 and is refused.
        if (r.ec != std::errc() || r.ptr != text.data() + i + 2) return std::nullopt;
        bytes.push_back(static_cast<char>(value));
    }
    return bytes;
}

/// The window is not there (not set yet, or destroyed).
class WindowGone final : public Failure {
public:
    // Thrown by the operations that need a window when none is set. Api::call turns it into a
    // failed answer.
    WindowGone() : Failure("The launcher window is gone.") {}
    std::string_view kind() const noexcept override { return "WindowError"; }
};

std::string _kind_message(const std::exception& e) { return std::string(kind_of(e)) + ": " + e.what(); }

/// Writes a failure to the error stream; never fails.
void _trace(std::string_view where, const std::exception& e) noexcept {
    // The length is passed along because a string_view need not end in a zero byte.
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(where.size()), where.data(),
                 _kind_message(e).c_str());
}

Value _text(std::string_view s) { return Value(std::string(s)); }
// JSON values here hold signed 64-bit integers, so counts and byte sizes are converted in this one
// place.
Value _number(std::uint64_t n) { return Value(static_cast<std::int64_t>(n)); }

Value _result(bool ok, std::string error = {}) {
    Object r{{"ok", ok}};
    // The "error" member exists only in a refusal; a success is just {"ok": true}.
    if (!ok) r.emplace_back("error", std::move(error));
    return r;
}

/// A feed member read as version text: text as it is, a number as its text, anything else empty.
std::string _version_text(const Value* v) {
    if (!v) return {};
    if (const std::string* t = v->text()) return *t;
    // Zero counts as no version, as does a missing member, so launcher_status offers no update for
    // it.
    if (const auto* i = std::get_if<std::int64_t>(&v->data)) return *i == 0 ? "" : std::to_string(*i);
    if (const auto* d = std::get_if<double>(&v->data)) {
        if (*d == 0 || !std::isfinite(*d)) return {};
        char buffer[64];
        // to_chars writes the shortest text that reads back as the same number, so a feed with the
        // number 1.10 gives "1.1". Versions with such endings have to be sent as text.
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, *d);
        return std::string(buffer, r.ptr);
    }
    return {};
}

std::string _member_text(const Value& record, std::string_view name) {
    const Value* v = record.find(name);
    // A missing member and one of another type both read as empty, so callers need only one test
    // for "not usable".
    return v && v->text() ? *v->text() : std::string();
}

fs::path _path(const std::string& utf8) { return path_from_utf8(utf8); }

std::string _trim(std::string_view text) {
    constexpr std::string_view BLANKS = " \t\r\n\f\v";
    const std::size_t first = text.find_first_not_of(BLANKS);
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(BLANKS) - first + 1));
}

bool _ascii_iequal(std::string_view a, std::string_view b) {
    // The form of std::equal with both ends also compares lengths, so a prefix is no match. Only A
    // to Z are folded; bytes of other letters must be identical.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return fold(x) == fold(y);
    });
}

}  // namespace

// ---- Shared state

struct Api::Shared {
    // exit_waits is taken from the member options, not from the moved-from parameter. That works
    // because options is declared first and members are initialised in the order of declaration.
    explicit Shared(ApiOptions o)
        : options(std::move(o)),
          exit_waits(options.exit_waits ? options.exit_waits : std::make_shared<core::launch::ExitWaits>()) {}

    const ApiOptions options;
    const std::shared_ptr<core::launch::ExitWaits> exit_waits;

    mutable std::mutex window_mutex;  // guards window
    std::shared_ptr<Window> window;

    mutable std::mutex settings_mutex;  // guards settings
    // Lock order: launch_mutex, then save_mutex, then settings_mutex. A launch saves its ownership
    // record while it holds launch_mutex, so code holding save_mutex or settings_mutex must not go
    // on to take launch_mutex.
    std::mutex save_mutex;              // orders each change of the settings with its save
    core::settings::Settings settings;

    // A document and its error are replaced together under this lock, so a reader never pairs a
    // new manifest with an old error.
    mutable std::mutex documents_mutex;  // guards the four members below
    std::shared_ptr<const core::delivery::Manifest> manifest;
    std::string manifest_error;
    std::optional<Value> launcher_feed;
    std::string launcher_error;

    mutable std::mutex job_mutex;  // guards job, installer and cancel_requested
    JobRecord job;
    std::shared_ptr<core::delivery::Installer> installer;
    bool cancel_requested = false;

    // Taken before job_mutex, in _start.
    std::mutex start_mutex;   // makes the test of job.active and the start of a job one step
    std::mutex launch_mutex;  // one launch or valve run at a time

    // ---- helpers used by the operations and the job functions

    std::shared_ptr<Window> the_window() const {
        // Handing out a shared_ptr copy keeps the window alive during the caller's call on it, and
        // lets that call run without the lock.
        std::scoped_lock lock(window_mutex);
        return window;
    }

    core::settings::Settings settings_copy() const {
        std::scoped_lock lock(settings_mutex);
        return settings;
    }

    /// Applies `change` to the settings record and saves it; changes are saved in the order made.
    void change_settings(const std::function<void(core::settings::Settings&)>& change) {
        // Held until the save is done. Without it two changes could be made in one order and
        // written in the other, leaving the older settings on disk. `change` runs under both
        // locks, so it must not call settings_copy, install_root_text or change_settings, which
        // would lock the same mutex twice.
        std::scoped_lock order(save_mutex);
        core::settings::Settings copy;
        {
            std::scoped_lock lock(settings_mutex);
            change(settings);
            // The copy lets settings_mutex go before the disk write, so a slow disk does not hold
            // up those who only read settings.
            copy = settings;
        }
        core::settings::save(copy);
    }

    std::string install_root_text() const {
        std::scoped_lock lock(settings_mutex);
        return core::settings::setting_text(settings.install_root);
    }

    std::shared_ptr<const core::delivery::Manifest> manifest_copy() const {
        std::scoped_lock lock(documents_mutex);
        // The manifest behind the pointer is const and a refresh swaps in a new one, so a job
        // keeps working with the manifest it started with.
        return manifest;
    }

    void update_job(const std::function<void(JobRecord&)>& change) {
        // `change` runs with the job lock held: it should only set fields, and must not call poll
        // or update_job.
        std::scoped_lock lock(job_mutex);
        change(job);
    }

    fs::path self_exe() const {
        // A path given in the options wins over the running executable. The result is empty when
        // neither is known, which _install_self tests for.
        if (!options.self_exe.empty()) return options.self_exe;
        return platform::executable_path().value_or(fs::path());
    }

    fs::path resource_dir() const {
        return options.resource_dir.empty() ? core::settings::resource_dir() : options.resource_dir;
    }

    void refresh_manifest();
    void check_launcher();
    void _check_signature(const std::string& feed) const;
    Value launcher_status() const;
    bool game_behind() const;
};

void Api::Shared::refresh_manifest() {
    // The download and the parsing work on locals and only the result is published under the lock,
    // so state() is not blocked for up to the 25 s timeout.
    std::shared_ptr<const core::delivery::Manifest> fetched;
    std::string error;
    try {
        const std::string body = core::delivery::download_manifest(
            {options.manifest_url, std::string(USER_AGENT), MANIFEST_TIMEOUT, options.ca_file});
        fetched = std::make_shared<const core::delivery::Manifest>(core::delivery::parse_manifest(body));
    } catch (const std::exception& e) {
        // The player sees the address and the kind of failure; the exception's own message is left
        // out.
        error = "Could not reach " + options.cdn_base + " (" + std::string(kind_of(e)) + ")";
    }
    std::scoped_lock lock(documents_mutex);
    // On failure `fetched` is null and replaces an earlier manifest too. game_behind then answers
    // false, so an unreachable server does not keep an installed game from starting.
    manifest = std::move(fetched);
    manifest_error = std::move(error);
}

void Api::Shared::check_launcher() {
    std::optional<Value> fetched;
    std::string error;
    try {
        const std::string body = core::delivery::get_at_most(
            {options.launcher_url, std::string(USER_AGENT), FEED_TIMEOUT, options.ca_file},
            FEED_LIMITS.max_bytes,
            [] { throw DocumentError("The launcher feed " + json_too_large(FEED_LIMITS) + "."); });
        // Size and nesting are tested before the text is parsed, so an oversized or very deep
        // document never reaches parse_json.
        if (const auto breach = json_limit_breach(body, FEED_LIMITS))
            throw DocumentError("The launcher feed " + *breach + ".");
        // The signature is over the raw bytes, so it is tested on the body as received and before
        // parsing. With no key in the options this step is skipped.
        if (!options.launcher_public_key.empty()) _check_signature(body);
        fetched = vtl::parse_json(body);
        if (!fetched) throw DocumentError("The launcher feed is not UTF-8 JSON.");
    } catch (const std::exception& e) {
        // A failed check also drops the feed from an earlier one; launcher_status then reports no
        // update along with the kind of error.
        fetched.reset();
        error = std::string(kind_of(e));
    }
    std::scoped_lock lock(documents_mutex);
    launcher_feed = std::move(fetched);
    launcher_error = std::move(error);
}

// The signature travels beside the feed as hexadecimal text, "launcher.json.sig", and covers the feed's
// exact bytes.
void Api::Shared::_check_signature(const std::string& feed) const {
    std::string text = platform::http_get(
        {options.launcher_url + ".sig", std::string(USER_AGENT), FEED_TIMEOUT, options.ca_file});
    // Text files often end in a newline, and _unhex would refuse it: the 128 digits of a 64-byte
    // Ed25519 signature plus one newline make 129 characters, an odd length.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    const auto signature = _unhex(text);
    const auto key = _unhex(options.launcher_public_key);
    // Unreadable hexadecimal in the signature or the key counts as unsigned. The dereferences are
    // reached only after both were found present.
    if (!signature || !key || !platform::ed25519_verify(*key, feed, *signature))
        throw SignatureError("The launcher feed is not signed by the publisher's key.");
}

Value Api::Shared::launcher_status() const {
    Value feed;
    std::string error;
    {
        std::scoped_lock lock(documents_mutex);
        // Without a feed the value stays null, and the answer then has an empty "latest",
        // "available" false and size 0.
        if (launcher_feed) feed = *launcher_feed;
        error = launcher_error;
    }
    const std::string latest = _version_text(feed.find("version"));
    const Value* size = feed.find("size");
    return Object{{"current", _text(APP_VERSION)},
                  {"latest", latest},
                  {"available", !latest.empty() && detail::newer(latest, APP_VERSION)},
                  {"size", size ? *size : Value(0)},
                  {"error", error}};
}

bool Api::Shared::game_behind() const {
    const core::settings::Settings s = settings_copy();
    const std::string root = core::settings::setting_text(s.install_root);
    const std::string local = core::settings::setting_text(s.manifest_version);
    const auto published = manifest_copy();
    // Any difference counts, not just a higher number: with 1.4 installed, a published 1.3 also
    // asks for an update, so a release can be taken back. An unknown version on either side
    // answers false.
    return core::settings::installed(_path(root)) && published && !published->version.empty() &&
           !local.empty() && published->version != local;
}

namespace {

using Shared = Api::Shared;
using JobFunction = std::function<void(const std::shared_ptr<Shared>&)>;

// ---- The job worker

void _run(const std::shared_ptr<Shared>& shared, const std::string& kind, const JobFunction& job) noexcept {
    // Runs on the job's own thread and is noexcept, because an exception leaving a thread would
    // end the whole program. Each failure is turned into text for the job record instead.
    std::string error;
    bool succeeded = false;
    try {
        job(shared);
        succeeded = true;
    } catch (const Cancelled&) {
        // Cancelling is the player's own wish, so it gets a plain word with no kind in front, and
        // nothing goes to the error stream.
        error = "Cancelled.";
    } catch (const ChunkError& e) {
        error = e.what();  // written for the player, FilesInUse included
    } catch (const std::exception& e) {
        error = _kind_message(e);
        _trace("The " + kind + " job failed", e);
    } catch (...) {
        error = "InternalError: an unknown failure.";
    }
    // Declared before the lock on purpose: locals are destroyed in reverse order, so the installer
    // is released after job_mutex is free and its clean-up cannot hold up poll.
    std::shared_ptr<core::delivery::Installer> dropped;
    std::scoped_lock lock(shared->job_mutex);
    dropped = std::move(shared->installer);
    if (succeeded)
        shared->job.finished = kind;
    else
        shared->job.error = std::move(error);
    // Changed under the same lock as finished and error, so a poll that sees the job inactive also
    // sees how it ended.
    shared->job.active = false;
}

Value _start(const std::shared_ptr<Shared>& shared, const std::string& kind, JobFunction job) {
    {
        std::scoped_lock start(shared->start_mutex);
        std::scoped_lock lock(shared->job_mutex);
        // The test and the new record are one step under the lock. Two quick clicks thus start one
        // job, and the second gets the refusal.
        if (shared->job.active) return _result(false, "Something is already running.");
        shared->job = JobRecord{kind, true, "Starting...", "", 0, 0, 0.0, "", ""};
        shared->installer.reset();
        // A cancel meant for the previous job must not stop this one.
        shared->cancel_requested = false;
    }
    try {
        // The worker owns the shared state, so closing the window ends the job where it stands.
        std::thread([shared, kind, job = std::move(job)] { _run(shared, kind, job); }).detach();
    } catch (const std::system_error& e) {
        // The record already says active, so a thread that could not be started has to clear it,
        // or no later job could begin.
        std::scoped_lock lock(shared->job_mutex);
        shared->job.active = false;
        shared->job.error = _kind_message(e);
    }
    // ok means the request was taken up, not that the job succeeded. Even a thread that failed to
    // start is reported through the job record, where the page looks for errors anyway.
    return _result(true);
}

// ---- Install, verify, update and repair

Value _need_elevation(const std::string& path) {
    // Nothing has been started when this is returned. The page can call elevate, and the new
    // process finds the folder in the settings the caller saved first.
    return Object{{"ok", false}, {"need_elevate", true}, {"path", path}};
}

std::optional<std::uint64_t> _bytes_of(const std::shared_ptr<const core::delivery::Manifest>& manifest) {
    // Without a manifest the size is unknown, and space_needed falls back to its fixed estimate.
    if (!manifest) return std::nullopt;
    return manifest->totals.bytes;
}

/// True when the launcher's setup program installed `exe`: its marker lies beside it.
bool _installed_by_setup(const fs::path& exe) {
    const fs::path dir = core::machine::launcher_dir_of(exe);
    std::error_code ec;
    return !dir.empty() && fs::is_regular_file(dir / std::string(core::machine::SETUP_MARKER), ec);
}

/// Copies the launcher's resources (the page and the brand art) from `resources` into `root`, where a
/// launcher copied there looks for them, so that the copy opens its window wherever it runs from. A
/// resource folder that cannot be copied is left as far as it got: the copy then shows what it finds.
void _copy_resources(const fs::path& resources, const fs::path& root) {
    std::error_code ec;
    // The test for the same folder protects the files: the loop below removes each target before
    // copying, so with source and target alike it would delete the resources themselves.
    if (resources.empty() || fs::equivalent(resources, root, ec)) return;
    for (const fs::path& relative : {fs::path("brand"), fs::path("vantorel") / "app" / "web"}) {
        const fs::path from = resources / relative;
        if (!fs::is_directory(from, ec)) continue;
        // A walk of our own, each file removed before it is copied: the Windows build's std::filesystem
        // fails a recursive copy into an existing folder, and any copy over an existing file, with
        // "File exists".
        try {
            fs::create_directories(root / relative);
            for (const fs::directory_entry& entry : fs::recursive_directory_iterator(from)) {
                // The path below `from` is repeated below the root: for resources/brand/img/a.png,
                // with `from` being resources/brand, it is img/a.png, which lands in
                // root/brand/img/a.png. The walk meets a folder before its contents, so the folder
                // exists when its files arrive.
                const fs::path to = root / relative / entry.path().lexically_relative(from);
                if (entry.is_directory()) {
                    fs::create_directories(to);
                } else if (entry.is_regular_file()) {
                    fs::remove(to);
                    fs::copy_file(entry.path(), to);
                }
            }
        } catch (const std::system_error& e) {
            // The try stands inside the loop, so a failure in one resource folder does not keep
            // the other from being copied.
            _trace("The launcher's resources could not be copied", e);
        }
    }
}

/// Puts the launcher into the game folder as Vantorel.exe, with its resources, and answers the copy's
/// path (the running executable itself when it already is that file, or when the copy fails).
fs::path _install_self(const Shared& shared, const fs::path& root) {
    std::error_code ec;
    const fs::path source = fs::absolute(shared.self_exe(), ec);
    const fs::path target = root / (std::string(core::settings::APP) + ".exe");
    if (ec || source.empty()) return target;
    // The launcher may already be running from the game folder. The path comparison catches the
    // same spelling and fs::equivalent catches links, and in both cases copying the file over
    // itself is avoided.
    if (core::machine::same_windows_path(utf8_of(source), utf8_of(target)) ||
        fs::equivalent(source, target, ec))
        return target;
    // The copy is made under another name beside the target and swapped in once complete. If
    // copying fails, an existing launcher in the game folder stays as it was.
    const fs::path part = target.string() + ".tmp";
    try {
        fs::remove(part);  // A leftover of a run that stopped; copy_file over it fails on Windows.
        fs::copy_file(source, part);
        // The copy keeps the source's time stamp and not the time of the install.
        fs::last_write_time(part, fs::last_write_time(source));
        platform::replace_file(part, target);
        _copy_resources(shared.resource_dir(), root);
        return target;
    } catch (const std::system_error&) {
        fs::remove(part, ec);
        // The caller then points shortcuts and the uninstall entry at the running executable,
        // which does exist.
        return source;
    }
}

void _finalise(const Shared& shared, const fs::path& root, const core::delivery::Manifest& manifest,
               bool desktop) {
    namespace machine = core::machine;
    const fs::path self = shared.self_exe();
    if (_installed_by_setup(self)) return;  // Shortcuts and the uninstall entry belong to the setup program.
    const fs::path exe = _install_self(shared, root);
    // The icon beside the launcher's copy outlives the folder the launcher was first run from.
    std::error_code ec;
    // The executable serves as the icon if neither folder has brand/vantorel.ico. The folder
    // beside the copy is tried first.
    fs::path icon = exe;
    for (const fs::path& resources : {exe.parent_path(), shared.resource_dir()}) {
        const fs::path brand_icon = resources / "brand" / "vantorel.ico";
        if (fs::is_regular_file(brand_icon, ec)) {
            icon = brand_icon;
            break;
        }
    }
    try {
        // The size is handed over in KiB: 38,912,000 bytes become 38,000. A failure is only
        // traced, because the game is already in place and playable by now.
        machine::register_uninstall(root, exe, icon, APP_VERSION, manifest.totals.bytes / 1024);
    } catch (const std::system_error& e) {
        _trace("The uninstall entry could not be written", e);
    }
    // Only a failure to run the shortcut maker at all would matter; make_shortcut reports, never throws.
    const machine::ShortcutOptions shortcut{
        icon, "", {}, std::string(core::settings::PUBLISHER) + " launcher"};
    const fs::path start_menu = machine::start_menu_dir();
    if (!start_menu.empty() && fs::is_directory(start_menu, ec))
        machine::make_shortcut(machine::shortcut_path(start_menu), exe, shortcut);
    if (desktop) {
        // Reached only if the player asked for a desktop shortcut; update and repair pass false,
        // so they do not bring back one the player deleted.
        const fs::path desktop_dir = machine::desktop_dir();
        if (!desktop_dir.empty()) machine::make_shortcut(machine::shortcut_path(desktop_dir), exe, shortcut);
    }
}

void _do_install(const std::shared_ptr<Shared>& shared, const std::string& raw_path, bool desktop,
                 bool force_full) {
    // The job behind install, adopt, update and repair. It gets a manifest, validates the folder,
    // decides which files need work, lets the installer fetch them, then finishes up and records
    // the result. Failures are thrown and _run puts them into the job record.
    auto manifest = shared->manifest_copy();
    if (!manifest) {
        // The page may ask for an install before a manifest has arrived or after a refresh failed,
        // so one more attempt is made here.
        shared->refresh_manifest();
        manifest = shared->manifest_copy();
    }
    if (!manifest) {
        std::string error;
        {
            std::scoped_lock lock(shared->documents_mutex);
            error = shared->manifest_error;
        }
        throw RuntimeFailure(error.empty() ? "No manifest." : error);
    }

    const std::string path = detail::clean_path(raw_path);
    const fs::path root = _path(path);
    const core::machine::Validation target = core::machine::validate_target(
        path, detail::space_needed(manifest->totals.bytes), shared->options.machine);
    // A folder that already holds the game goes ahead despite problems. The validation asks for
    // room for a whole client, which an update of a few files does not need.
    if (!target.ok && !core::settings::installed(root))
        throw RuntimeFailure(target.problems.empty() ? "Cannot install there." : target.problems.front());

    fs::create_directories(root);
    core::machine::grant_users_write(root);  // Best effort; the validation has said when rights are missing.

    shared->update_job([&](JobRecord& j) {
        j.phase = "Checking existing files...";
        j.total = manifest->totals.bytes;
    });
    // A ".part" left by an interrupted run stays until the install has read the chunks it holds.

    auto source = std::make_shared<core::delivery::HttpSource>(
        shared->options.cdn_base, std::chrono::seconds(30), 4, shared->options.ca_file);
    auto installer = std::make_shared<core::delivery::Installer>(*manifest, root, source, INSTALL_WORKERS);
    {
        // cancel() takes the same lock. It therefore either finds the installer and stops it, or
        // has already set the flag that is read here; no cancel can fall between the two.
        std::scoped_lock lock(shared->job_mutex);
        shared->installer = installer;
        // A cancel that came before the installer existed still stops it.
        if (shared->cancel_requested) installer->cancel();
    }

    std::vector<core::delivery::FileRecord> todo;
    if (force_full) {
        // Repair does not ask which files look right: it hands the complete list to the installer.
        todo = manifest->files;
    } else {
        const std::uint64_t all = manifest->totals.bytes;
        todo = installer
                   ->survey([&](std::size_t i, std::size_t n, const std::string& file) {
                       // Each report goes through the job lock, since poll may read the record
                       // from another thread at the same moment.
                       shared->update_job([&](JobRecord& j) {
                           j.phase =
                               "Checking files (" + detail::grouped(i) + " of " + detail::grouped(n) + ")";
                           j.detail = file;
                           j.done = 0;
                           j.total = all;
                       });
                   })
                   .first;
    }
    std::uint64_t sum = 0;
    // Counts the full size of each listed file, which is what the bar runs up to, even where only
    // part of a file has to be downloaded.
    for (const core::delivery::FileRecord& f : todo) sum += f.size;

    if (todo.empty()) {
        shared->update_job([](JobRecord& j) {
            j.phase = "Everything is already up to date.";
            // One of one draws a full bar; with nothing to do, 0 of 0 would have no meaningful
            // fraction.
            j.done = 1;
            j.total = 1;
        });
    } else {
        // The phase names the bytes to download; the bar counts every byte put in place, whether it
        // was downloaded or copied from what the disk already held.
        std::string phase = "Downloading " + detail::fmt(sum);
        shared->update_job([&](JobRecord& j) {
            j.phase = phase;
            j.done = 0;
            j.total = sum;
        });
        installer->install(
            todo,
            [&](std::uint64_t done, std::uint64_t total, const std::string& file, double rate) {
                std::scoped_lock lock(shared->job_mutex);
                JobRecord& j = shared->job;
                j.phase = phase;
                j.detail = file;
                j.done = done;
                j.total = total;
                j.rate = rate;
            },
            [&](const core::delivery::InstallFigures& expected) {
                phase = "Downloading " + detail::fmt(expected.downloaded);
                shared->update_job([&](JobRecord& j) { j.phase = phase; });
            });
    }
    // Comes after the install, because leftover parts may hold chunks the installer can reuse. A
    // cancelled or failed run throws before this line and so keeps its parts for the next attempt.
    core::delivery::cleanup_parts(root);

    shared->update_job([](JobRecord& j) {
        j.phase = "Finishing up...";
        j.detail.clear();
    });
    core::launch::set_realmlist(root, shared->options.realm_host);
    _finalise(*shared, root, *manifest, desktop);
    // Recorded last, when the files are in place. If an update stops earlier, the old version
    // stays in the settings and game_behind still asks for the update.
    shared->change_settings([&](core::settings::Settings& s) {
        s.install_root = path;
        s.manifest_version = manifest->version;
    });
    shared->update_job([](JobRecord& j) {
        j.phase = "Ready to play.";
        j.detail.clear();
        j.done = 1;
        j.total = 1;
    });
}

Value _start_install(const std::shared_ptr<Shared>& shared, const std::string& kind, std::string path,
                     bool desktop, bool force_full) {
    // The job runs after the call has returned, so path is moved into the function object and not
    // held by reference.
    return _start(shared, kind,
                  [path = std::move(path), desktop, force_full](const std::shared_ptr<Shared>& s) {
                      _do_install(s, path, desktop, force_full);
                  });
}

// ---- The launcher's self-update

/// A folder made anew for this download inside the temporary folder, readable by this user alone, so
/// that nothing of another user's (a planted file or link) can stand where the download is written.
fs::path _fresh_download_dir(const fs::path& temp) {
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char name[40];
        // Two random 32-bit numbers written as eight digits each give a name of 16 hexadecimal
        // digits; 0x1f, for instance, is padded to 0000001f.
        std::snprintf(name, sizeof name, "vantorel-update-%08x%08x", random(), random());
        const fs::path dir = temp / name;
        std::error_code ec;
        // A folder that already exists is never taken over: another name is tried, up to 16 times
        // in all. The same happens if the permissions cannot be set.
        if (fs::create_directory(dir, ec)) {  // false when anything already has the name
            fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
            if (!ec) return dir;
        }
    }
    throw RuntimeFailure("No folder for the download could be made in " + utf8_of(temp) + ".");
}

void _quit_soon(std::shared_ptr<Window> window) noexcept {
    // Sleeps on a thread of its own, so the update job can finish and its last state can still be
    // polled.
    std::this_thread::sleep_for(QUIT_AFTER_SETUP);
    try {
        if (window) window->destroy();
    } catch (...) {
        // A window already gone is what this wanted.
    }
}

void _do_launcher_update(const std::shared_ptr<Shared>& shared, const Value& feed) {
    const std::string url = _member_text(feed, "url");
    const std::string expected = _member_text(feed, "sha256");
    std::uint64_t size = 0;
    // A missing or null size is allowed and leaves the total at 0. Text, a fraction or a negative
    // number is refused before anything is downloaded. The size only feeds the progress bar; the
    // hash decides whether the file is right.
    if (const Value* v = feed.find("size"); v && !v->is_null()) {
        const auto* n = std::get_if<std::int64_t>(&v->data);
        if (!n || *n < 0) throw RuntimeFailure("The launcher feed's size is not a whole number.");
        size = static_cast<std::uint64_t>(*n);
    }
    shared->update_job([&](JobRecord& j) {
        j.phase = "Downloading the new launcher";
        j.total = size;
        j.done = 0;
    });

    const auto began = std::chrono::steady_clock::now();
    // The options may name another temporary folder; otherwise the system's own is used.
    const fs::path temp =
        shared->options.temp_dir.empty() ? fs::temp_directory_path() : shared->options.temp_dir;
    const fs::path dir = _fresh_download_dir(temp);
    const fs::path file = dir / std::string(LAUNCHER_DOWNLOAD);
    platform::Sha256 digest;
    std::uint64_t received = 0;
    {
        // The inner scope ends the output file's life before the hash is judged and the program
        // started, as Windows will not run a file that is still open for writing.
        platform::OutputFile out(file);
        std::string block;
        block.reserve(LAUNCHER_BLOCK);
        // The same block goes to the file and to the digest, so the hash covers just the bytes
        // written. The lambda empties the block, which keeps its reserved memory for the next one.
        auto flush = [&] {
            out.write(block);
            digest.update(block);
            received += block.size();
            block.clear();
            // The floor of one millisecond keeps the rate from being divided by zero. The rate is
            // the average since the download began, not the current speed.
            const double seconds = std::max(
                0.001, std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
            shared->update_job([&](JobRecord& j) {
                j.done = received;
                j.rate = static_cast<double>(received) / seconds;
            });
        };
        platform::http_get_blocks({url, std::string(USER_AGENT), LAUNCHER_TIMEOUT, shared->options.ca_file},
                                  {}, [&](std::string_view bytes) {
                                      while (!bytes.empty()) {
                                          // Network pieces need not match the block size. With
                                          // 200,000 bytes waiting and 100,000 arriving, 62,144
                                          // fill the block, it is flushed, and the other 37,856
                                          // start the next one.
                                          const std::size_t take =
                                              std::min(bytes.size(), LAUNCHER_BLOCK - block.size());
                                          block.append(bytes.substr(0, take));
                                          bytes.remove_prefix(take);
                                          if (block.size() == LAUNCHER_BLOCK) flush();
                                      }
                                  });
        // The rest, smaller than a block, would otherwise be missing from both the file and the
        // digest.
        if (!block.empty()) flush();
        out.sync_and_close();
    }
    const std::string actual = platform::to_hex(digest.finish());
    // A comparison of text, so the feed has to write the digest in the same letter case as to_hex.
    // On a mismatch the whole download folder goes, and the file is never started.
    if (actual != expected) {
        std::error_code ec;
        fs::remove_all(dir, ec);
        throw RuntimeFailure("the download does not match the published hash (expected " +
                             expected.substr(0, 12) + ", got " + actual.substr(0, 12) + ") - not running it");
    }
    std::error_code ec;
    fs::permissions(file, fs::perms::owner_all, fs::perm_options::replace, ec);  // runnable on Linux

    shared->update_job([](JobRecord& j) {
        j.phase = "Installing. The launcher will restart.";
        j.detail.clear();
    });
    // Gives the page time to poll and show the message above before the launcher goes away.
    std::this_thread::sleep_for(PAUSE_BEFORE_SETUP);
    platform::start_detached(file, SETUP_ARGS, dir);
    // The window is fetched now and closed about a second later from another thread. No window at
    // all is fine, as _quit_soon tests for null.
    std::thread(_quit_soon, shared->the_window()).detach();
}

// ---- Play and the valve

void _close_soon(std::shared_ptr<Window> window) noexcept {
    // Runs on a detached thread, so play can return its answer to the page before the window goes.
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

Api::Api(ApiOptions options) : m_shared(std::make_shared<Shared>(std::move(options))) {
    // No lock is needed: no other thread can know this Shared object yet.
    m_shared->settings = core::settings::load();
}

// Does not wait for a running job. The job's thread holds its own reference to Shared, so the
// state stays valid until that thread ends.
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
    // Failing to open a page or folder is only traced. The callers' true therefore means that
    // opening was attempted, not that a window appeared.
    try {
        platform::open_with_default(target);
    } catch (const std::exception& e) {
        _trace("Cannot open " + target, e);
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
    // The folder may have been removed or its drive unplugged since it was stored, so it is tested
    // at each call.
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
    {
        // Each part of the answer is read under its own lock, taken and released in turn. The
        // parts may thus be from slightly different moments, but no two locks are held at once and
        // poll() below can lock freely.
        std::scoped_lock lock(s.documents_mutex);
        if (s.manifest)
            manifest = Object{{"version", s.manifest->version},
                              {"files", _number(s.manifest->totals.files)},
                              {"bytes", _number(s.manifest->totals.bytes)},
                              {"pretty", detail::fmt(s.manifest->totals.bytes)}};
        manifest_error = s.manifest_error;
    }
    // The machine callbacks are optional; without this one the user counts as an ordinary one.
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
                  {"launcher_update", s.launcher_status()},
                  {"local_version", core::settings::setting_text(settings.manifest_version)},
                  {"account", settings.account},
                  {"remember", vtl::truthy(settings.remember)},
                  {"autologin", vtl::truthy(settings.autologin)},
                  {"has_password", core::settings::creds::have()},
                  {"desktop_shortcut", vtl::truthy(settings.desktop_shortcut)},
                  {"close_on_play", vtl::truthy(settings.close_on_play)},
                  {"ui_valve", vtl::truthy(settings.ui_valve)},
                  {"job", to_value(poll())}};
}

JobRecord Api::poll() const {
    // Copies the whole record under the lock, so phase, counts and error belong together. The page
    // calls this very often, so nothing slow belongs here.
    std::scoped_lock lock(m_shared->job_mutex);
    return m_shared->job;
}

Value Api::refresh_manifest() {
    // The download runs on the calling thread, so this returns only when it has succeeded or
    // failed. The full state comes back because a new manifest also changes update_available.
    m_shared->refresh_manifest();
    return state();
}

Value Api::check_launcher() {
    m_shared->check_launcher();
    return m_shared->launcher_status();
}

Value Api::launcher_status() { return m_shared->launcher_status(); }

bool Api::cancel() {
    std::scoped_lock lock(m_shared->job_mutex);
    // Two ways to stop: a present installer is told at once, and the flag covers the time before
    // _do_install has created one. The flag is set only for an active job.
    if (m_shared->installer) m_shared->installer->cancel();
    if (m_shared->job.active) m_shared->cancel_requested = true;
    m_shared->job.phase = "Cancelling...";
    return true;
}

// ---- Choosing, checking and installing the game folder

std::string Api::browse() {
    const auto window = m_shared->the_window();
    if (!window) throw WindowGone();
    const std::vector<std::string> chosen = window->choose_folder();
    // The player closed the dialog without choosing.
    if (chosen.empty()) return {};
    fs::path folder = _path(chosen.front());
    // A path ending in a separator has no file name of its own, so the last folder's name is taken
    // from its parent path.
    const fs::path last = folder.has_filename() ? folder.filename() : folder.parent_path().filename();
    // Choosing the launcher's own folder again must not nest a second one of the same name inside
    // it.
    if (_ascii_iequal(utf8_of(last), core::settings::APP)) return chosen.front();
    if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
    return utf8_of(folder / std::string(core::settings::APP));
}

Value Api::locate() {
    const auto window = m_shared->the_window();
    if (!window) throw WindowGone();
    const std::vector<std::string> chosen = window->choose_folder();
    // An empty path stands for a closed dialog. The answer has no "usable" member in that case,
    // unlike one from inspect.
    if (chosen.empty()) return Object{{"path", ""}};
    return inspect(chosen.front());
}

Value Api::inspect(std::string_view raw) {
    const std::string path = detail::clean_path(raw);
    const fs::path folder = _path(path);
    std::error_code ec;
    // Covers an empty path, a missing folder and one that cannot be read; with the error code
    // is_directory answers false and does not throw.
    if (path.empty() || !fs::is_directory(folder, ec))
        return _inspection(path, false, "That folder does not exist.");
    const bool exe = fs::is_regular_file(folder / std::string(core::settings::GAME_EXE), ec);
    const bool data = fs::is_directory(folder / "Data", ec);
    // Either sign of a client is enough. The contents are not examined here; the survey in the job
    // does that.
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
    // Uses the cleaned path from the inspection and not the raw text, so the folder tested is the
    // one that gets installed.
    const std::string path = _member_text(inspection, "path");
    if (!vtl::truthy(*inspection.find("usable"))) return _result(false, _member_text(inspection, "note"));
    const core::machine::Machine& machine = m_shared->options.machine;
    const bool admin = machine.is_admin && machine.is_admin();
    // Without a writable callback the folder is taken to be writable, and an administrator goes
    // ahead in any case.
    if (machine.writable && !machine.writable(path) && !admin) {
        // Saved before the answer, since elevate starts another process, and the settings are what
        // it loads to find the folder.
        m_shared->change_settings([&](core::settings::Settings& s) { s.install_root = path; });
        return _need_elevation(path);
    }
    return _start_install(m_shared, "verify", path, desktop_shortcut, false);
}

Value Api::validate(std::string_view raw) {
    // Works without a manifest too; the needed space is then an estimate. Nothing is created or
    // changed by asking.
    const core::machine::Validation v = core::machine::validate_target(
        raw, detail::space_needed(_bytes_of(m_shared->manifest_copy())), m_shared->options.machine);
    Array problems(v.problems.begin(), v.problems.end());
    return Object{{"path", v.path},
                  {"need", _number(v.need)},
                  {"free", _number(v.free)},
                  {"needs_admin", v.needs_admin},
                  {"ok", v.ok},
                  {"problems", std::move(problems)},
                  {"suggestion", v.suggestion ? Value(*v.suggestion) : Value(nullptr)},
                  {"existing", v.existing},
                  {"need_pretty", detail::fmt(v.need)},
                  {"free_pretty", detail::fmt(v.free)}};
}

bool Api::elevate() {
    // The window closes only after the elevated copy has been started. If the player refuses, the
    // launcher stays open and the page gets false.
    if (!platform::start_elevated(m_shared->self_exe())) return false;
    if (const auto window = m_shared->the_window()) window->destroy();
    return true;
}

Value Api::install(std::string_view raw, bool desktop_shortcut) {
    const std::string path = detail::clean_path(raw);
    const core::machine::Validation v = core::machine::validate_target(
        path, detail::space_needed(_bytes_of(m_shared->manifest_copy())), m_shared->options.machine);
    const core::machine::Machine& machine = m_shared->options.machine;
    // Only missing rights are dealt with at this point. Other problems, such as too little space,
    // are found when _do_install validates again, and show up as the job's error.
    if (v.needs_admin && !(machine.is_admin && machine.is_admin())) {
        m_shared->change_settings([&](core::settings::Settings& s) {
            s.install_root = path;
            s.desktop_shortcut = desktop_shortcut;
        });
        return _need_elevation(path);
    }
    return _start_install(m_shared, "install", path, desktop_shortcut, false);
}

Value Api::update() {
    // Uses the stored folder and a survey, so files that already match the manifest are left out
    // of the work list.
    return _start_install(m_shared, "update", m_shared->install_root_text(), false, false);
}

Value Api::repair() { return _start_install(m_shared, "repair", m_shared->install_root_text(), false, true); }

// ---- Play, settings and the UI valve

Value Api::play(std::string_view raw_account, std::string_view raw_password, bool remember, bool autologin) {
    Shared& s = *m_shared;
    const fs::path root = _path(s.install_root_text());
    if (!core::settings::installed(root)) return _result(false, "The game is not installed yet.");
    // The launcher's own update comes before the game's, so a player who needs both is told of the
    // launcher first. Either one stops the start before any setting or password is touched.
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

    const std::string account = _trim(raw_account);
    std::string password(raw_password);
    // An empty field can mean that the page has no password to send, so the stored one is used if
    // the player wants it. This has to happen before forget() below. With remember off, autologin
    // on and a password stored, this launch still signs in with it, and afterwards it is gone.
    if (password.empty() && (remember || autologin) && core::settings::creds::have())
        password = core::settings::creds::recall();
    // Autologin without an account or a password could not work, so it is stored as off.
    const bool stored_autologin = autologin && !account.empty() && !password.empty();
    s.change_settings([&](core::settings::Settings& settings) {
        settings.account = account;
        settings.remember = remember;
        settings.autologin = stored_autologin;
    });
    // An empty password is not stored, so it cannot overwrite a good one.
    if (remember && !password.empty()) core::settings::creds::remember(password);
    if (!remember) core::settings::creds::forget();

    std::int64_t pid = 0;
    core::launch::PrepareRecord prepared;
    {
        // Also taken by set_ui_valve, so the valve cannot be switched while a launch is checking
        // the same game folder.
        std::scoped_lock launch(s.launch_mutex);
        // The guards work on a copy; what they change (the valve's ownership record) comes back into
        // the bridge's record through the save function, under the settings lock.
        core::settings::Settings copy = s.settings_copy();
        core::launch::LaunchRequest request;
        request.account = account;
        // The password is passed on only for an automatic login; otherwise the player types it in
        // the game.
        request.password = stored_autologin ? password : std::string();
        request.realm_host = s.options.realm_host;
        request.settings = &copy;
        request.save = [shared = m_shared](const core::settings::Settings& changed) {
            // Takes over just this one member. Copying the whole record back would undo settings
            // the page changed while the launch was running. The lambda holds the shared state
            // itself, not the Api.
            shared->change_settings(
                [&](core::settings::Settings& mine) { mine.ui_valve_owned = changed.ui_valve_owned; });
        };
        try {
            core::launch::Launched launched = core::launch::launch(root, request, *s.exit_waits);
            pid = launched.process.id();
            prepared = std::move(launched.prepared);
        } catch (const StaleCopyInUse& e) {
            // This message is shown as it stands, while other failures get their kind in front.
            return _result(false, e.what());
        } catch (const std::exception& e) {
            return _result(false, _kind_message(e));
        }
    }
    // The setting is read afresh and not from the copy, which is out of scope here.
    if (vtl::truthy(s.settings_copy().close_on_play)) std::thread(_close_soon, s.the_window()).detach();
    return Object{{"ok", true},
                  {"autologin", prepared.autologin},
                  {"pid", pid},
                  {"ui_note", detail::ui_note(prepared.ui)}};
}

namespace {

/// The value a page may store under a setting: the type the setting holds by default.
std::optional<std::string> _refusal(std::string_view key, const Value& value) {
    const core::settings::Settings defaults;
    // The key must be a known one, as the pointer is used without a test; set_setting makes sure
    // of that first.
    const Value* model = core::settings::setting(defaults, key);
    if (std::holds_alternative<bool>(model->data))
        return std::holds_alternative<bool>(value.data)
                   ? std::nullopt
                   : std::optional<std::string>(std::string(key) + " takes true or false.");
    // An empty text passes: it has the right type, and what it means is left to the setting.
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
    // Reached for defaults that are neither true/false, text nor a list, so the page cannot
    // overwrite structured records.
    return std::string(key) + " cannot be set from the page.";
}

}  // namespace

Value Api::set_setting(std::string_view key, const Value& value) {
    const bool internal = std::find(core::settings::INTERNAL.begin(), core::settings::INTERNAL.end(), key) !=
                          core::settings::INTERNAL.end();
    const core::settings::Settings defaults;
    // Internal settings get the same answer as names that do not exist.
    if (!core::settings::setting(defaults, key) || internal) return _result(false, "unknown setting");
    if (key == "ui_valve") {
        if (!std::holds_alternative<bool>(value.data)) return _result(false, "ui_valve takes true or false.");
        // This switch changes the game folder as well as the settings, so storing the value alone
        // would not be enough.
        return set_ui_valve(std::get<bool>(value.data));
    }
    if (auto refusal = _refusal(key, value)) return _result(false, *refusal);
    Value stored = value;
    if (key == "install_root") {
        // A folder from the page is cleaned, and must be a full path, before anything uses it.
        const std::string path = detail::clean_path(*value.text());
        // Where drive letters are used, a full path is one with a drive; elsewhere it must be
        // absolute. An empty path is let through below and clears the stored folder.
        const bool full = m_shared->options.machine.drive_letters
                              ? core::machine::windows_drive(path).has_value()
                              : _path(path).is_absolute();
        if (!path.empty() && !full) return _result(false, "install_root takes a full path.");
        stored = path;
    }
    m_shared->change_settings(
        [&](core::settings::Settings& s) { *core::settings::setting(s, key) = stored; });
    // Turning the option off also deletes the password already stored.
    if (key == "remember" && !vtl::truthy(stored)) core::settings::creds::forget();
    return _result(true);
}

Value Api::set_ui_valve(bool on) {
    Shared& s = *m_shared;
    // The wish is stored before anything is tried, so it survives when the game is not installed
    // yet or the change below fails.
    s.change_settings([&](core::settings::Settings& settings) { settings.ui_valve = on; });
    const std::string root = s.install_root_text();
    if (on && !core::settings::installed(_path(root)))
        return Object{{"ok", true}, {"on", true}, {"note", "It will apply when the game is installed."}};
    core::guards::ValveReport report;
    try {
        std::scoped_lock launch(s.launch_mutex);
        // Read after the launch lock is held. A launch may have just saved a new ownership record,
        // and working from an older one would lose it.
        const Value stored = s.settings_copy().ui_valve_owned;
        const core::guards::SaveOwnership save = [shared = m_shared](const core::guards::Ownership& record) {
            shared->change_settings([&](core::settings::Settings& mine) {
                mine.ui_valve_owned = core::guards::to_value(record);
            });
        };
        // reconcile hands back a pair, of which only the report is needed here; the ownership
        // record is stored through `save`.
        report = core::guards::reconcile(_path(root), on, stored, save).second;
    } catch (const std::exception& e) {
        _trace("The UI switch failed", e);
        return Object{{"ok", false}, {"on", on}, {"error", _kind_message(e)}};
    }
    std::string errors;
    // Every error is shown, joined by "; ", and a single one is enough to make ok false.
    for (const std::string& e : report.errors) errors += (errors.empty() ? "" : "; ") + e;
    return Object{
        {"ok", report.errors.empty()}, {"on", on}, {"note", detail::valve_note(report)}, {"error", errors}};
}

Value Api::forget_password() {
    core::settings::creds::forget();
    // Both options go off with the password, because they would have nothing to work with.
    m_shared->change_settings([](core::settings::Settings& s) {
        s.remember = false;
        s.autologin = false;
    });
    return _result(true);
}

// ---- The launcher's self-update

Value Api::update_launcher() {
    // Starts as an empty record, so without a feed the members below read as empty and the first
    // refusal answers.
    Value feed = Object{};
    {
        std::scoped_lock lock(m_shared->documents_mutex);
        if (m_shared->launcher_feed) feed = *m_shared->launcher_feed;
    }
    const std::string url = _member_text(feed, "url");
    const std::string sha = _member_text(feed, "sha256");
    const std::string version = _version_text(feed.find("version"));
    if (url.empty() || sha.empty() || !detail::newer(version, APP_VERSION))
        return _result(false, "No launcher update available.");
    // A program is only ever fetched over a verified connection.
    if (url.rfind("https://", 0) != 0)
        return _result(false, "The launcher update is not offered over HTTPS, so it is not installed.");
    // The job keeps the copy of the feed that was tested here. A check_launcher running in the
    // meantime can replace the shared feed but not the address or hash this job uses.
    return _start(m_shared, "launcher", [feed = std::move(feed)](const std::shared_ptr<Shared>& s) {
        _do_launcher_update(s, feed);
    });
}

// ---- Addons: blocking calls on the page's call thread, no job and no progress

namespace {

/// The page's text for a failed addon command: the two refusals that are sentences on their own as
/// they are, anything else as "{kind}: {message}".
std::string _addon_failure(const std::exception& e) {
    if (dynamic_cast<const AddonError*>(&e)) {
        const std::string_view message = e.what();
        // Compared by text, so these two constants must be thrown unchanged for the page to get
        // them without a prefix.
        if (message == core::addons::NO_GAME || message == core::addons::NOT_IN_CATALOGUE)
            return std::string(message);
    }
    return _kind_message(e);
}

core::addons::InstallOptions _addon_options(const ApiOptions& options) {
    core::addons::InstallOptions o;
    // The name is simply appended, so cdn_base has to end in a slash, as it must for chunk
    // downloads.
    o.source = core::addons::Source{options.cdn_base + "addons.json", options.ca_file};
    o.download.ca_file = options.ca_file;
    return o;
}

}  // namespace

Value Api::addon_list() {
    const std::string root = m_shared->install_root_text();
    // The refusal still carries an empty addon list, so the page can draw its list without a
    // special case.
    if (!core::settings::installed(_path(root)))
        return Object{{"ok", false}, {"error", std::string(core::addons::NO_GAME)}, {"addons", Array{}}};
    return Object{
        {"ok", true},
        {"addons", core::addons::status_json(_path(root), _addon_options(m_shared->options).source)}};
}

Value Api::addon_install(std::string_view addon_id) {
    try {
        // Runs to the end on the calling thread. The job record is not used, so poll shows nothing
        // of it.
        const core::addons::InstallResult result = core::addons::install_by_id(
            _path(m_shared->install_root_text()), addon_id, _addon_options(m_shared->options));
        return Object{{"ok", true}, {"installed", core::addons::to_json(result)}};
    } catch (const std::exception& e) {
        // An AddonError is an expected refusal and goes only to the page; anything else is also
        // traced.
        if (!dynamic_cast<const AddonError*>(&e)) _trace("The addon install failed", e);
        return _result(false, _addon_failure(e));
    }
}

Value Api::addon_remove(std::string_view addon_id) {
    try {
        core::addons::remove(_path(m_shared->install_root_text()), addon_id);
        return _result(true);
    } catch (const std::exception& e) {
        if (!dynamic_cast<const AddonError*>(&e)) _trace("The addon removal failed", e);
        return _result(false, _addon_failure(e));
    }
}

bool Api::open_addons_folder() {
    const std::string root = m_shared->install_root_text();
    if (root.empty()) return false;
    const fs::path folder = core::addons::addons_dir(_path(root));
    std::error_code ec;
    // The folder need not exist yet, for instance in a fresh install. The answer is then false and
    // nothing is created.
    if (!fs::is_directory(folder, ec)) return false;
    _open(utf8_of(folder));
    return true;
}

// ---- The dispatch: every operation the page may call, by name, over JSON values

namespace {

/// A call the dispatch refuses before any operation runs.
class BadCall final : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

enum class Type { Text, Bool, Any };

struct Param {
    std::string_view name;
    Type type;
    std::optional<Value> fallback;  // used when the argument is not given; absent: it must be given
};

struct Operation {
    std::string_view name;
    std::vector<Param> params;
    std::function<Value(Api&, const Array&)> run;  // gets every parameter, fallbacks filled in
};

// Dereferences without a test: _arguments has already refused anything but text for a Type::Text
// parameter.
const std::string& _s(const Value& v) { return *v.text(); }
bool _b(const Value& v) { return std::get<bool>(v.data); }

// A path left out becomes empty text, so the operation itself answers with its own message, as
// inspect does with "That folder does not exist."
Param _path_param(std::string_view name = "path") { return {name, Type::Text, Value("")}; }

// The table of every operation the page may call.
const std::vector<Operation>& _operations() {
    // Built once, on the first call, and not changed afterwards, so threads can read it without a
    // lock. The index a lambda uses must match the position of the parameter in its row; changing
    // the order of parameters means changing both.
    static const std::vector<Operation> table = {
        {"minimize",
         {},
         [](Api& api, const Array&) {
             api.minimize();
             return Value();
         }},
        {"close",
         {},
         [](Api& api, const Array&) {
             api.close();
             return Value();
         }},
        {"open_site", {}, [](Api& api, const Array&) { return Value(api.open_site()); }},
        {"open_install_folder", {}, [](Api& api, const Array&) { return Value(api.open_install_folder()); }},
        {"state", {}, [](Api& api, const Array&) { return api.state(); }},
        {"poll", {}, [](Api& api, const Array&) { return to_value(api.poll()); }},
        {"refresh_manifest", {}, [](Api& api, const Array&) { return api.refresh_manifest(); }},
        {"check_launcher", {}, [](Api& api, const Array&) { return api.check_launcher(); }},
        {"launcher_status", {}, [](Api& api, const Array&) { return api.launcher_status(); }},
        {"cancel", {}, [](Api& api, const Array&) { return Value(api.cancel()); }},
        {"update_launcher", {}, [](Api& api, const Array&) { return api.update_launcher(); }},
        {"browse", {}, [](Api& api, const Array&) { return Value(api.browse()); }},
        {"locate", {}, [](Api& api, const Array&) { return api.locate(); }},
        {"inspect", {_path_param()}, [](Api& api, const Array& a) { return api.inspect(_s(a[0])); }},
        {"adopt",
         {_path_param(), {"desktop_shortcut", Type::Bool, Value(true)}},
         [](Api& api, const Array& a) { return api.adopt(_s(a[0]), _b(a[1])); }},
        {"validate", {_path_param()}, [](Api& api, const Array& a) { return api.validate(_s(a[0])); }},
        {"elevate", {}, [](Api& api, const Array&) { return Value(api.elevate()); }},
        {"install",
         {_path_param(), {"desktop_shortcut", Type::Bool, Value(true)}},
         [](Api& api, const Array& a) { return api.install(_s(a[0]), _b(a[1])); }},
        {"update", {}, [](Api& api, const Array&) { return api.update(); }},
        {"repair", {}, [](Api& api, const Array&) { return api.repair(); }},
        {"play",
         {{"account", Type::Text, Value("")},
          {"password", Type::Text, Value("")},
          {"remember", Type::Bool, Value(false)},
          {"autologin", Type::Bool, Value(false)}},
         [](Api& api, const Array& a) { return api.play(_s(a[0]), _s(a[1]), _b(a[2]), _b(a[3])); }},
        {"set_setting",
         {{"key", Type::Text, std::nullopt}, {"value", Type::Any, std::nullopt}},
         [](Api& api, const Array& a) { return api.set_setting(_s(a[0]), a[1]); }},
        {"set_ui_valve",
         {{"on", Type::Bool, std::nullopt}},
         [](Api& api, const Array& a) { return api.set_ui_valve(_b(a[0])); }},
        {"forget_password", {}, [](Api& api, const Array&) { return api.forget_password(); }},
        {"addon_list", {}, [](Api& api, const Array&) { return api.addon_list(); }},
        {"addon_install",
         {{"addon_id", Type::Text, std::nullopt}},
         [](Api& api, const Array& a) { return api.addon_install(_s(a[0])); }},
        {"addon_remove",
         {{"addon_id", Type::Text, std::nullopt}},
         [](Api& api, const Array& a) { return api.addon_remove(_s(a[0])); }},
        {"open_addons_folder", {}, [](Api& api, const Array&) { return Value(api.open_addons_folder()); }},
    };
    return table;
}

std::string_view _type_name(const Value& v) {
    // The numbers are positions in the value's variant: null, bool, two number types, text, list,
    // record. A change to the order of the alternatives has to be repeated here, or messages name
    // the wrong type.
    switch (v.data.index()) {
        case 0:
            return "null";
        case 1:
            return "true or false";
        case 2:
        case 3:
            return "a number";
        case 4:
            return "text";
        case 5:
            return "a list";
        default:
            return "a record";
    }
}

/// The arguments with fallbacks filled in; throws std::invalid_argument naming what is wrong.
Array _arguments(const Operation& op, const Array& given) {
    const std::string name(op.name);
    // Surplus arguments are refused and not ignored: "state takes no arguments, not 2."
    if (given.size() > op.params.size()) {
        const std::size_t n = op.params.size();
        const std::string most =
            n == 0 ? "no arguments" : "at most " + std::to_string(n) + (n == 1 ? " argument" : " arguments");
        throw BadCall(name + " takes " + most + ", not " + std::to_string(given.size()) + ".");
    }
    Array args;
    for (std::size_t i = 0; i < op.params.size(); ++i) {
        const Param& p = op.params[i];
        // An argument left out, or given as null where it may be left out, takes its fallback.
        if (i >= given.size() || (given[i].is_null() && p.fallback && p.type != Type::Any)) {
            // Only an argument that was not sent can get here without a fallback, so the message
            // says it is needed.
            if (!p.fallback) throw BadCall(name + " needs its argument " + std::string(p.name) + ".");
            args.push_back(*p.fallback);
            continue;
        }
        const Value& v = given[i];
        const bool fits = p.type == Type::Any || (p.type == Type::Text && v.text()) ||
                          (p.type == Type::Bool && std::holds_alternative<bool>(v.data));
        if (!fits)
            throw BadCall(name + ": " + std::string(p.name) + " must be " +
                          (p.type == Type::Text ? "text" : "true or false") + ", not " +
                          std::string(_type_name(v)) + ".");
        args.push_back(v);
    }
    return args;
}

}  // namespace

// Nothing may be thrown to the caller, so each failure becomes an Answer. Its ok says only that
// the operation ran; a refusal by the operation itself sits inside the value, as in ok true with
// {"ok": false, "error": ...}.
Api::Answer Api::call(std::string_view op, const Array& args) noexcept {
    try {
        const auto& table = _operations();
        const auto it =
            std::find_if(table.begin(), table.end(), [&](const Operation& o) { return o.name == op; });
        if (it == table.end())
            return {false, Value(), "There is no operation called \"" + std::string(op) + "\"."};
        const Array filled = _arguments(*it, args);
        return {true, it->run(*this, filled), {}};
    } catch (const BadCall& e) {
        return {false, Value(), e.what()};
    } catch (const std::exception& e) {
        try {
            // Building the text can itself throw, for example when memory runs out. The inner
            // catch then falls through to the fixed message at the end.
            return {false, Value(), describe(e)};
        } catch (...) {
        }
    } catch (...) {
    }
    return {false, Value(), "InternalError: an unknown failure."};
}

std::vector<std::string> Api::operations() {
    std::vector<std::string> names;
    for (const Operation& o : _operations()) names.emplace_back(o.name);
    return names;
}

// ---- Records and texts

Value to_value(const JobRecord& job) {
    // The member names are what the page reads, both from poll and from the "job" member of state.
    return Object{{"kind", job.kind},     {"active", job.active},      {"phase", job.phase},
                  {"detail", job.detail}, {"done", _number(job.done)}, {"total", _number(job.total)},
                  {"rate", job.rate},     {"error", job.error},        {"finished", job.finished}};
}

namespace detail {

std::string fmt(std::uint64_t bytes) {
    static constexpr const char* UNITS[] = {"B", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    // Divides by 1024 until the value is below it, stopping at TB: 1,536 gives "1.5 KB" and
    // 39,000,000,000 gives "36.3 GB".
    while (value >= 1024 && unit + 1 < std::size(UNITS)) {
        value /= 1024;
        ++unit;
    }
    // Plain bytes are printed as a whole number, with no decimal: "500 B".
    if (unit == 0) return std::to_string(bytes) + " B";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f %s", value, UNITS[unit]);
    return buffer;
}

namespace {

std::optional<std::vector<std::uint64_t>> _numbers(std::string_view version) {
    if (version.empty()) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = std::min(version.find('.', start), version.size());
        std::uint64_t n = 0;
        bool digit = false;
        for (char c : version.substr(start, end - start)) {
            // Characters other than digits are skipped, not refused: "v1.2b3" reads as 1 and 23.
            if (c < '0' || c > '9') continue;
            digit = true;
            // A part too long for 64 bits stays at the largest value and does not wrap round to a
            // small one, which would make a huge version look old.
            n = n > (UINT64_MAX - 9) / 10 ? UINT64_MAX : n * 10 + static_cast<std::uint64_t>(c - '0');
        }
        // Each part needs a digit, so "1..2" and "1.2." are no versions.
        if (!digit) return std::nullopt;
        numbers.push_back(n);
        if (end == version.size()) break;
        start = end + 1;
    }
    return numbers;
}

}  // namespace

bool newer(std::string_view candidate, std::string_view current) {
    auto a = _numbers(candidate);
    auto b = _numbers(current);
    // An unreadable version on either side means "not newer", so a broken feed does not offer an
    // update.
    if (!a || !b) return false;
    const std::size_t n = std::max(a->size(), b->size());
    // The shorter one is filled with zeros, so 1.2 and 1.2.0 are equal. Parts are compared as
    // numbers from the left: 1.10 is newer than 1.9.
    a->resize(n, 0);
    b->resize(n, 0);
    return *a > *b;
}

std::string grouped(std::uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever the digits still to come are a multiple of three. For 1234567
        // that is before the 2 and before the 5: 1,234,567.
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

std::string clean_path(std::string_view path) {
    constexpr std::string_view BLANKS = " \t\r\n\f\v";
    const std::size_t first = path.find_first_not_of(BLANKS);
    if (first == std::string_view::npos) return {};
    // Blanks go first and quotes second, so a path pasted with quotes and spaces around it comes
    // out bare. Blanks inside the quotes are kept.
    path = path.substr(first, path.find_last_not_of(BLANKS) - first + 1);
    const std::size_t q1 = path.find_first_not_of('"');
    if (q1 == std::string_view::npos) return {};
    return std::string(path.substr(q1, path.find_last_not_of('"') - q1 + 1));
}

std::string valve_note(const core::guards::ValveReport& report) {
    // A report equal to a fresh one means nothing was done or found, so the page gets no note.
    if (report == core::guards::ValveReport{}) return {};
    const std::size_t n = report.changed.size();
    // Without changed characters the sentence has no number; otherwise it reads "(1 character
    // updated)" or "(3 characters updated)".
    const std::string count =
        n == 0 ? "" : " (" + std::to_string(n) + " character" + (n == 1 ? "" : "s") + " updated)";
    if (report.on && report.shipped.empty())
        return "This client ships no Vantorel UI addons, so there is nothing to switch off.";
    if (report.on) return "The Vantorel UI is switched off for every character" + count + ".";
    return "The Vantorel UI is back on" + count + ". Addons you switched off yourself stay off.";
}

std::string ui_note(const core::guards::GuardReport& report) {
    if (report == core::guards::GuardReport{}) return {};
    std::vector<std::string> sentences;
    if (!report.purge.removed.empty()) {
        std::string names;
        for (const std::string& name : report.purge.removed) names += (names.empty() ? "" : ", ") + name;
        sentences.push_back("Removed an old loose copy of " + names + " so the shipped UI is used.");
    }
    std::vector<std::string> errors = report.errors;
    // The guard's own errors stand before those of the valve. Only the first of them is shown, to
    // keep the note to a sentence.
    errors.insert(errors.end(), report.valve.errors.begin(), report.valve.errors.end());
    if (!errors.empty()) sentences.push_back("The Vantorel UI could not be fully checked: " + errors.front());
    std::string note;
    for (const std::string& s : sentences) note += (note.empty() ? "" : " ") + s;
    return note;
}

std::uint64_t space_needed(std::optional<std::uint64_t> manifest_bytes) {
    // Used as long as no manifest is known; with the margin below it asks for 39,780,000,000
    // bytes.
    constexpr std::uint64_t STAND_IN = 39'000'000'000;
    // Two percent on top, in whole numbers. Dividing before multiplying avoids overflow for very
    // large sizes, and the second term makes up for the remainder: 250 gives 2 * 102 + 50 * 102 /
    // 100 = 204 + 51 = 255.
    return manifest_bytes.value_or(STAND_IN) / 100 * 102 +
           manifest_bytes.value_or(STAND_IN) % 100 * 102 / 100;
}

}  // namespace detail

}  // namespace vtl::app
