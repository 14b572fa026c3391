// The bridge through its dispatch, as the page calls it: a real HTTPS CDN on 127.0.0.1 (nginx, or the
// scripted fault server), real folders, the stand-in client and the stand-in setup program.
#include "app/api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/texts.h"
#include "base/text.h"
#include "core/addons/state.h"
#include "core/delivery/manifest.h"
#include "core/delivery/self_update.h"
#include "core/delivery/signed_document.h"
#include "core/launch/client_files.h"
#include "core/launch/launch.h"
#include "core/launch/session.h"
#include "core/machine/registration.h"
#include "core/settings/creds.h"
#include "core/snapshots/export.h"
#include "core/snapshots/store.h"
#include "platform/env.h"
#include "platform/http.h"
#include "platform/registry.h"
#include "platform/sha256.h"
#include "platform/signature.h"
#include "support/connect_proxy.h"
#include "support/content.h"
#include "support/fake_wow.h"
#include "support/fault_server.h"
#include "support/https_server.h"
#include "support/other_user.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"
#include "support/user_sandbox.h"
#include "support/wine.h"
#include "support/zip_craft.h"

namespace vtl::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;
using vtl::Array;
using vtl::Object;
using vtl::Value;

// The shortcut and uninstall-entry checks look in the folders and the registry stand-in that the test's
// machine sets up through environment variables; in the Windows build they are the Start Menu, desktop
// and registry of the Wine prefix, which every test process shares at once.
constexpr const char* SHARED_MACHINE =
    "the Windows build's shortcuts and uninstall entry are the Wine prefix's own, shared by every test";

// ---- Helpers

/// A window for tests: remembers what the bridge did to it, and answers the folder dialog from a list.
class TestWindow final : public Window {
public:
    void minimize() override { ++minimized; }
    void destroy() override {
        std::scoped_lock lock(m_mutex);
        ++destroyed;
        m_changed.notify_all();
    }
    std::vector<std::string> choose_folder() override {
        std::scoped_lock lock(m_mutex);
        if (answers.empty()) return {};
        std::vector<std::string> next = answers.front();
        answers.erase(answers.begin());
        return next;
    }
    void attention(const std::string& text) noexcept override {
        std::scoped_lock lock(m_mutex);
        told.push_back(text);
        m_changed.notify_all();
    }
    bool wait_destroyed(std::chrono::seconds limit) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return destroyed > 0; });
    }
    /// What the bridge told through attention() once it has told `count` things, or all it told within
    /// `limit`.
    std::vector<std::string> wait_told(std::size_t count, std::chrono::seconds limit) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, limit, [&] { return told.size() >= count; });
        return told;
    }

    std::atomic<int> minimized{0};
    int destroyed = 0;
    // One outer entry for each dialog, in the order the dialogs will open; the inner list holds
    // the folders chosen in it.
    std::vector<std::vector<std::string>> answers;

private:
    std::vector<std::string> told;  // guarded by m_mutex
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

// The fallback is a text of its own rather than "", because many checks expect an empty text: with
// it, a missing "error" field fails such a check instead of passing as no error.
std::string text_of(const Value& record, std::string_view name) {
    const Value* v = record.find(name);
    return v && v->text() ? *v->text() : std::string("<not text>");
}
// A missing field reads as false, so an EXPECT_FALSE on this also passes when the answer lacks the
// field. Where the difference matters, the tests compare the whole record instead.
bool flag_of(const Value& record, std::string_view name) {
    const Value* v = record.find(name);
    return v && vtl::truthy(*v);
}
// Reads whole numbers only. A missing field, a text and a double give -1, which is why the journey
// reads the job's "rate" with std::get<double> instead.
std::int64_t number_of(const Value& record, std::string_view name) {
    const Value* v = record.find(name);
    const auto* n = v ? std::get_if<std::int64_t>(&v->data) : nullptr;
    return n ? *n : -1;
}

/// A player's machine in a temporary folder: settings, registry stand-in, menus and desktop all inside.
struct Machine {
    test::UserSandbox dir;
    test::ScopedEnv record{"VTL_SETUP_RECORD", (dir / "setup.record").string()};
    std::shared_ptr<core::launch::ExitWaits> exit_waits = std::make_shared<core::launch::ExitWaits>();

    Machine() {
        fs::create_directories(dir.share() / "applications");
        fs::create_directories(dir.home() / "Desktop");
        fs::create_directories(dir / "temp");
        test::write_file(dir / "launcher/vantorel-launcher", "the launcher's own bytes");
        test::write_file(dir / "resources/brand/vantorel.ico", "icon");
        test::write_file(dir / "resources/vantorel/app/web/index.html", "page");
    }
    ApiOptions options(const std::string& cdn, const fs::path& ca_file) const {
        ApiOptions o;
        o.cdn.base = cdn;
        o.manifest_url = cdn + "manifest.json";
        o.launcher_url = cdn + "launcher.json";
        o.realm_host = "logon.test.example";
        o.cdn.ca_file = ca_file;
        o.self_exe = dir / "launcher/vantorel-launcher";
        o.resource_dir = dir / "resources";
        o.temp_dir = dir / "temp";
        o.shortcut_folders =
            core::machine::ShortcutFolders{dir.share() / "applications", dir.home() / "Desktop"};
        o.exit_waits = exit_waits;
        return o;
    }
};

/// A published client in a folder that a CDN serves: chunk store and manifest.json.
core::delivery::Manifest publish(const fs::path& www, const test::Files& files,
                                 std::uint64_t chunk_size = 64 * 1024) {
    // The chunks are written before manifest.json, so a manifest that can be fetched names chunks
    // that are already there. The manifest is also returned, for tests that need its version,
    // digests or chunk names.
    core::delivery::Manifest manifest = test::publish(www, files, chunk_size);
    test::write_file(www / "manifest.json", core::delivery::to_json(manifest));
    return manifest;
}

/// The stand-in client's bytes, published as Wow.exe.
std::string fake_wow_bytes() { return test::read_file(test::program_path("fake_wow")); }

// Checks only that the dispatch itself succeeded. A refusal such as "Something is already
// running." is a successful call whose value holds ok = false, so callers still have to look at
// that flag. A failed call is recorded but does not stop the test.
Value ok_call(Api& api, std::string_view op, Array args = {}) {
    const Api::Answer answer = api.call(op, args);
    EXPECT_TRUE(answer.ok) << op << ": " << answer.error;
    return answer.value;
}

/// Polls until the job is no longer active, as the page does every 250 ms (here faster); checks every
/// copy it sees for a mixed record, and answers the phases in the order first seen.
std::vector<std::string> poll_until_done(Api& api, std::chrono::seconds limit = 300s) {
    std::vector<std::string> phases;
    std::string downloading;  // the phase of the job's downloads, once they have begun
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        // All checks of one round use this single copy. A second poll could already show a later
        // state, and comparing fields of two copies would report a mix that the bridge never gave
        // out.
        const Value job = ok_call(api, "poll");
        const std::string phase = text_of(job, "phase");
        // Drops only repeats that follow each other. A phase the job fell back to is therefore
        // listed a second time, and in_phase_order() can reject it.
        if (phases.empty() || phases.back() != phase) phases.push_back(phase);
        // Each download update sets phase, done and total together; a mixed copy would show more done
        // than in all, or, once bytes are being put in place, another phase than the one naming what
        // this job downloads (no more than it puts in place: chunks already on the disk are copied).
        if (phase.rfind("Downloading ", 0) == 0 && text_of(job, "kind") != "launcher" &&
            number_of(job, "total") > 1) {
            // Rounds with a total of 0 or 1 are left out by the condition above, and so is a
            // missing total, which reads as -1.
            EXPECT_LE(number_of(job, "done"), number_of(job, "total"));
            if (number_of(job, "done") > 0) {
                // The first phase seen with bytes done becomes the reference for the rest of the
                // job. While done is still 0 the phase is not held to it.
                if (downloading.empty()) downloading = phase;
                EXPECT_EQ(phase, downloading);
            }
        }
        // Tested after the phase was added to the list, so the text the job ended on is included.
        if (!flag_of(job, "active")) return phases;
        // Gives up with a recorded failure instead of hanging the run. The job may still be going
        // when this returns, so the caller's later checks can fail as well.
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the job did not end; phase " << phase;
            return phases;
        }
        std::this_thread::sleep_for(5ms);
    }
}

/// True when `seen` follows the job's phases in their order (any of them may have been missed).
bool in_phase_order(const std::vector<std::string>& seen) {
    // The up-to-date text and the downloads share a rank because both come between the checks and
    // the finish. An unknown text ranks -1, which fails the check, so a new or reworded phase has
    // to be added here.
    auto rank = [](const std::string& p) {
        if (p == "Starting...") return 0;
        if (p == "Checking existing files...") return 1;
        if (p.rfind("Checking files (", 0) == 0) return 2;
        if (p == "Everything is already up to date." || p.rfind("Downloading ", 0) == 0) return 3;
        if (p == "Finishing up...") return 4;
        if (p == "Ready to play.") return 5;
        return -1;
    };
    // Equal ranks may follow each other, since the progress text in brackets changes within one
    // phase. Starting, downloading, ready gives 0, 3, 5 and passes; downloading followed by
    // "Checking existing files..." gives 3, 1 and fails. An empty list passes.
    int last = -1;
    for (const std::string& p : seen) {
        const int r = rank(p);
        if (r < last || r < 0) return false;
        last = r;
    }
    return true;
}

/// Runs the job `op` to its end and answers the files of `manifest` that it wrote anew.
std::set<std::string> rebuilt_by(Api& api, std::string_view op, const fs::path& root,
                                 const core::delivery::Manifest& manifest) {
    // Every file is dated an hour back first: a file written anew then has another time even where
    // file times are kept to the second (the Windows build's), and the job runs within one.
    const fs::file_time_type an_hour_ago =
        std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now() - std::chrono::hours(1));
    // Every file of the manifest must already exist under `root`, because last_write_time() throws
    // for a missing one. Only the paths of the manifest are used, so the one from before an update
    // serves as well as the new one.
    std::map<std::string, fs::file_time_type> before;
    for (const core::delivery::FileRecord& f : manifest.files) {
        fs::last_write_time(root / f.path, an_hour_ago);
        // The time is read back rather than taken from an_hour_ago: a file system may round what
        // it stores, and the comparison at the end must not mistake that rounding for a rewrite.
        before[f.path] = fs::last_write_time(root / f.path);
    }
    // This call only starts the job and answers at once, so the files may be compared only after
    // the polling below has seen it end.
    EXPECT_TRUE(flag_of(ok_call(api, op), "ok"));
    poll_until_done(api);
    // A job that failed or was cancelled leaves this field different from `op`, so a set that is
    // small only because the job broke off does not pass unnoticed.
    EXPECT_EQ(text_of(ok_call(api, "poll"), "finished"), op);
    std::set<std::string> rebuilt;
    for (const auto& [path, time] : before)
        if (fs::last_write_time(root / path) != time) rebuilt.insert(path);
    return rebuilt;
}

// The condition is tested again after each sleep and before the deadline is looked at, so one that
// became true during the last sleep still counts. It runs on the calling thread and may be called
// many times.
bool wait_for(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

/// True once the stand-in client has recorded its exit (its record may be half-written while it runs).
bool client_exited(const fs::path& root) {
    // A record that cannot be parsed yet throws, and that counts as not exited, so wait_for()
    // simply asks again. A record that stays unreadable therefore shows up as a time-out.
    try {
        return fs::exists(root / "fake_wow.record.json") &&
               test::fake_wow_record(root).value("phase", "") == "exited";
    } catch (const std::exception&) {
        return false;
    }
}

// ---- The player's journey

TEST(Bridge, APlayersJourneyInstallsPlaysRepairsAndUpdatesThroughTheDispatch) {
    Machine machine;
    TempDir cdn;
    const test::Files first = {{"Wow.exe", fake_wow_bytes()},
                               {"Data/common.MPQ", test::pattern(300'000, 1)},
                               {"Data/enUS/locale-enUS.MPQ", test::pattern(70'000, 2)}};
    const core::delivery::Manifest manifest = publish(cdn / "www", first);
    test::HttpsServer server(cdn / "www");
    ApiOptions options = machine.options(server.url("/"), server.ca_file());
    // Before the manifest is fetched the check asks for a whole client's room (37 GB), which the disk
    // the tests run on need not have.
    options.machine.free_space = [](const std::string&) { return std::uint64_t{100'000'000'000}; };
    Api api(std::move(options));
    auto window = std::make_shared<TestWindow>();
    api.set_window(window);
    const fs::path root = machine.dir / "games/Vantorel";

    const Value validation = ok_call(api, "validate", {root.string()});
    EXPECT_TRUE(flag_of(validation, "ok")) << vtl::dump_json(validation);
    EXPECT_EQ(text_of(validation, "need_pretty"), "37.0 GB");  // no manifest fetched yet

    const Value started = ok_call(api, "install", {root.string(), true});
    EXPECT_TRUE(flag_of(started, "ok")) << vtl::dump_json(started);
    const std::vector<std::string> phases = poll_until_done(api);
    EXPECT_TRUE(in_phase_order(phases)) << ::testing::PrintToString(phases);
    const Value job = ok_call(api, "poll");
    EXPECT_EQ(text_of(job, "finished"), "install");
    EXPECT_EQ(text_of(job, "error"), "");
    EXPECT_EQ(text_of(job, "phase"), "Ready to play.");
    EXPECT_EQ(number_of(job, "done"), 1);
    EXPECT_EQ(number_of(job, "total"), 1);
    EXPECT_GE(std::get<double>(job.find("rate")->data), 0.0);
    for (const core::delivery::FileRecord& f : manifest.files)
        EXPECT_EQ(core::delivery::file_sha256(root / f.path), f.sha256) << f.path;
    EXPECT_EQ(test::read_file(root / "Data/enUS/realmlist.wtf"), "set realmlist logon.test.example\r\n");

    // The launcher became an installed program: its own copy, the uninstall entry, both shortcuts.
    // With its icon beside it, taken from there; the page stays inside the program.
    EXPECT_EQ(test::read_file(root / "Vantorel.exe"), "the launcher's own bytes");
    EXPECT_FALSE(fs::exists(root / "vantorel"));
    EXPECT_EQ(test::read_file(root / "brand/vantorel.ico"), "icon");
    if (!test::WINDOWS_BUILD) {  // There they are the Wine prefix's own: see SHARED_MACHINE.
        EXPECT_EQ(platform::read_user_string(core::machine::UNINSTALL_KEY, "DisplayIcon"),
                  (root / "brand" / "vantorel.ico").string());
        EXPECT_EQ(platform::read_user_string(core::machine::UNINSTALL_KEY, "InstallLocation"), root.string());
        EXPECT_TRUE(fs::exists(core::machine::shortcut_path(machine.dir.share() / "applications")));
        EXPECT_TRUE(fs::exists(core::machine::shortcut_path(machine.dir.home() / "Desktop")));
    }

    const Value state = ok_call(api, "state");
    EXPECT_TRUE(flag_of(state, "installed"));
    EXPECT_EQ(text_of(state, "install_root"), root.string());
    EXPECT_EQ(text_of(state, "local_version"), manifest.version);
    EXPECT_EQ(text_of(*state.find("manifest"), "version"), manifest.version);
    EXPECT_FALSE(flag_of(state, "update_available"));

    // Play with remember and autologin: the client sees the realm, the account and the session.
    fs::permissions(root / "Wow.exe", fs::perms::owner_all, fs::perm_options::add);
    test::write_file(root / "fake_wow.json", R"({"login_after_ms": 200})");
    const Value played = ok_call(api, "play", {"  player1 ", "s3cret", true, true});
    ASSERT_TRUE(flag_of(played, "ok")) << vtl::dump_json(played);
    EXPECT_TRUE(flag_of(played, "autologin"));
    EXPECT_GT(number_of(played, "pid"), 0);
    ASSERT_TRUE(wait_for([&] { return client_exited(root); }, 120s));
    const auto record = test::fake_wow_record(root);
    EXPECT_EQ(record["logged_in_as"], "player1");
    EXPECT_EQ(record["session"]["secret"], "s3cret");
    EXPECT_EQ(record["realmlists"]["Data/enUS/realmlist.wtf"], "set realmlist logon.test.example\r\n");
    EXPECT_TRUE(window->wait_destroyed(60s));  // close_on_play is on by default
    machine.exit_waits->wait_all();
    ASSERT_TRUE(wait_for([&] { return !fs::exists(core::launch::session_lua(root)); }, 120s));
    const Value after_play = ok_call(api, "state");
    EXPECT_EQ(text_of(after_play, "account"), "player1");
    EXPECT_TRUE(flag_of(after_play, "has_password"));
    EXPECT_TRUE(flag_of(after_play, "autologin"));

    // Repair rebuilds every file, from the verified chunks it finds on the disk: none is downloaded.
    const std::size_t fetched = server.count("/chunks/");
    EXPECT_EQ(rebuilt_by(api, "repair", root, manifest).size(), manifest.files.size());
    EXPECT_EQ(server.count("/chunks/"), fetched);

    // A new manifest that changes one file: Play is refused until the update, which rebuilds only it.
    test::Files second = first;
    second[1].second = test::pattern(300'000, 9);  // Data/common.MPQ
    core::delivery::Manifest next = test::publish(cdn / "www", second, 64 * 1024);
    next.version = manifest.version + ".1";
    test::write_file(cdn / "www/manifest.json", core::delivery::to_json(next));
    const Value refreshed = ok_call(api, "refresh_manifest");
    EXPECT_TRUE(flag_of(refreshed, "update_available"));
    // Before the click, the state says what the update will download: the changed file's new chunks.
    EXPECT_EQ(number_of(refreshed, "update_bytes"), 300'000);
    EXPECT_EQ(text_of(*ok_call(api, "state").find("manifest"), "version"), next.version);
    const Value refused = ok_call(api, "play", {"player1", "", true, true});
    EXPECT_FALSE(flag_of(refused, "ok"));
    EXPECT_TRUE(flag_of(refused, "update_required"));
    EXPECT_EQ(text_of(refused, "error"), "The game has to update before it can start.");
    fs::permissions(root / "Wow.exe", fs::perms::owner_all, fs::perm_options::add);
    EXPECT_EQ(rebuilt_by(api, "update", root, manifest), std::set<std::string>{"Data/common.MPQ"});
    const Value updated = ok_call(api, "state");
    EXPECT_EQ(text_of(updated, "local_version"), next.version);
    EXPECT_TRUE(updated.find("update_bytes")->is_null());
}

TEST(Bridge, FinishingAnInstallMakesTheLauncherAnInstalledProgramUnlessSetupDid) {
    if (test::WINDOWS_BUILD) GTEST_SKIP() << SHARED_MACHINE;
    TempDir cdn;
    publish(cdn / "www", {{"Wow.exe", "client"}});
    test::HttpsServer server(cdn / "www");
    struct Case {
        const char* name;
        std::string self;  // the running launcher, relative to the machine's folder; "@" is the game folder
        bool setup_marker;
        bool desktop;
        bool copied, start_menu, desktop_link, registered;
    };
    const Case cases[] = {
        {"downloaded launcher", "launcher/vantorel-launcher", false, true, true, true, true, true},
        {"no desktop shortcut asked", "launcher/vantorel-launcher", false, false, true, true, false, true},
        {"installed by the setup program", "program/Vantorel", true, true, false, false, false, false},
        {"running from the game folder", "@/Vantorel.exe", false, true, false, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine;
        const fs::path root = machine.dir / "games/Vantorel";
        ApiOptions options = machine.options(server.url("/"), server.ca_file());
        options.self_exe = c.self[0] == '@' ? root / c.self.substr(2) : machine.dir / c.self;
        test::write_file(options.self_exe, "running launcher");
        if (c.setup_marker) test::write_file(options.self_exe.parent_path() / "installed-by-setup", "");
        Api api(std::move(options));
        // Twice: the second install finds everything up to date and finishes all the same.
        for (int round = 0; round < 2; ++round) {
            fs::remove(root / "Vantorel.exe.tmp");
            ASSERT_TRUE(flag_of(ok_call(api, "install", {root.string(), c.desktop}), "ok"));
            poll_until_done(api);
            const JobRecord job = api.poll();
            EXPECT_EQ(job.finished, "install") << job.error;
            EXPECT_EQ(job.phase, "Ready to play.");
            EXPECT_EQ(job.done, 1u);
            EXPECT_EQ(job.total, 1u);
            const bool copy = fs::exists(root / "Vantorel.exe") &&
                              test::read_file(root / "Vantorel.exe") == "running launcher";
            EXPECT_EQ(copy, c.copied || c.self[0] == '@');
            EXPECT_FALSE(fs::exists(root / "Vantorel.exe.tmp"));
            EXPECT_EQ(fs::exists(core::machine::shortcut_path(machine.dir.share() / "applications")),
                      c.start_menu);
            EXPECT_EQ(fs::exists(core::machine::shortcut_path(machine.dir.home() / "Desktop")),
                      c.desktop_link);
            EXPECT_EQ(platform::read_user_string(core::machine::UNINSTALL_KEY, "InstallLocation").has_value(),
                      c.registered);
            EXPECT_EQ(test::read_file(root / "realmlist.wtf"), "set realmlist logon.test.example\r\n");
        }
    }
}

// The published realm lists differ from the realm line the launcher writes after every install; a
// realm list that holds exactly that line is in order, so an update finds nothing to do.
TEST(Bridge, RealmListsTheLauncherWroteCountAsUpToDate) {
    Machine machine;
    TempDir cdn;
    const std::string published = "set realmlist published.example\r\n";
    publish(cdn / "www",
            {{"Wow.exe", "client"}, {"realmlist.wtf", published}, {"Data/enUS/realmlist.wtf", published}});
    test::HttpsServer server(cdn / "www");
    Api api(machine.options(server.url("/"), server.ca_file()));
    const fs::path root = machine.dir / "games/Vantorel";
    ASSERT_TRUE(flag_of(ok_call(api, "install", {root.string(), false}), "ok"));
    poll_until_done(api);
    ASSERT_EQ(api.poll().finished, "install") << api.poll().error;
    EXPECT_EQ(test::read_file(root / "realmlist.wtf"), "set realmlist logon.test.example\r\n");

    const std::size_t fetched = server.count("/chunks/");
    ASSERT_TRUE(flag_of(ok_call(api, "update"), "ok"));
    const std::vector<std::string> phases = poll_until_done(api);
    EXPECT_EQ(api.poll().finished, "update");
    for (const std::string& phase : phases) EXPECT_FALSE(phase.starts_with("Downloading")) << phase;
    EXPECT_EQ(server.count("/chunks/"), fetched);

    // Any other text in a realm list is the player's or damage: the published copy comes back, and the
    // realm line after it.
    test::write_file(root / "Data/enUS/realmlist.wtf", "set realmlist elsewhere.example\r\n");
    ASSERT_TRUE(flag_of(ok_call(api, "update"), "ok"));
    poll_until_done(api);
    EXPECT_EQ(server.count("/chunks/"), fetched + 1);
    EXPECT_EQ(test::read_file(root / "Data/enUS/realmlist.wtf"), "set realmlist logon.test.example\r\n");
}

// ---- Play's refusals and the remembered password

// The settings of a finished install of `version` in `root`, as the install job saves them.
void _record_install(const fs::path& root, const std::string& version) {
    core::settings::Settings settings = core::settings::load();
    settings.install_root = root.string();
    settings.manifest_version = version;
    core::settings::save(settings);
}

TEST(Bridge, PlayRefusesInOrderThenSettlesAccountPasswordAndAutologin) {
    Machine machine;
    TempDir cdn;
    const core::delivery::Manifest manifest = publish(cdn / "www", {{"Wow.exe", "client"}});
    test::HttpsServer server(cdn / "www");
    auto window = std::make_shared<TestWindow>();
    // The installed version is the launcher's own record, which the page cannot set: each change of it
    // is written as a finished install writes it, and read by a launcher started afterwards.
    std::unique_ptr<Api> api;
    const auto start = [&] {
        api = std::make_unique<Api>(machine.options(server.url("/"), server.ca_file()));
        api->set_window(window);
    };
    start();
    const fs::path root = machine.dir / "games/Vantorel";
    auto refusal = [&](const Value& r) { return text_of(r, "error"); };

    // Not installed comes first, even with a launcher update and a game update pending.
    test::write_file(cdn / "www/launcher.json", R"({"version": "9.9"})");
    ok_call(*api, "check_launcher");
    ok_call(*api, "refresh_manifest");
    EXPECT_EQ(refusal(ok_call(*api, "play", {"a", "b"})), "The game is not installed yet.");
    test::install_fake_wow(root);
    _record_install(root, "older");
    start();
    ok_call(*api, "check_launcher");
    ok_call(*api, "refresh_manifest");
    const Value launcher = ok_call(*api, "play", {"a", "b"});
    EXPECT_TRUE(flag_of(launcher, "launcher_update"));
    EXPECT_EQ(
        refusal(launcher),
        "A required launcher update has to install first. It restarts the launcher by itself; if it keeps "
        "failing, download the latest from " +
            std::string(core::settings::SITE) + ".");
    test::write_file(cdn / "www/launcher.json", R"({"version": "1.1.3"})");
    ok_call(*api, "check_launcher");
    EXPECT_TRUE(flag_of(ok_call(*api, "play", {"a", "b"}), "update_required"));
    EXPECT_EQ(core::settings::setting_text(core::settings::load().account), "");  // refusals change nothing
    _record_install(root, manifest.version);
    start();
    ok_call(*api, "check_launcher");
    ok_call(*api, "refresh_manifest");

    // Remember with a password stores it; with autologin but no account nothing logs in.
    ok_call(*api, "set_setting", {"close_on_play", false});
    Value r = ok_call(*api, "play", {"", "pw1", true, true});
    EXPECT_TRUE(flag_of(r, "ok")) << vtl::dump_json(r);
    EXPECT_FALSE(flag_of(r, "autologin"));
    EXPECT_EQ(core::settings::load().autologin, Value(false));
    EXPECT_EQ(core::settings::creds::recall(), "pw1");

    // An empty password with remember ticked takes the remembered one and logs in with it.
    auto exited = [&] { return client_exited(root); };
    ASSERT_TRUE(wait_for(exited, 120s));  // the first client is gone before its record is
    fs::remove(root / "fake_wow.record.json");
    r = ok_call(*api, "play", {"hero", "", true, true});
    EXPECT_TRUE(flag_of(r, "autologin")) << vtl::dump_json(r);
    ASSERT_TRUE(wait_for(exited, 120s));
    EXPECT_EQ(test::fake_wow_record(root)["session"]["secret"], "pw1");

    // Without remember the blob goes, even though its password was just used.
    r = ok_call(*api, "play", {"hero", "", false, true});
    EXPECT_TRUE(flag_of(r, "ok"));
    EXPECT_FALSE(core::settings::creds::have());
    EXPECT_EQ(core::settings::load().remember, Value(false));
    machine.exit_waits->wait_all();
    std::this_thread::sleep_for(3s);  // longer than the delayed close would wait
    EXPECT_EQ(window->destroyed, 0);  // close_on_play is off

    EXPECT_TRUE(flag_of(ok_call(*api, "forget_password"), "ok"));
    EXPECT_EQ(core::settings::load().autologin, Value(false));
}

TEST(Bridge, TheUiSwitchBeforeAnyInstallIsStoredForLater) {
    Machine machine;
    // No server is started: this test fetches nothing, so the address only has to be well formed.
    Api api(machine.options("https://127.0.0.1:9/", {}));
    // This setting answers as the switch itself does, with its state and a note, and not with a
    // bare ok. The whole record is compared, so an added field would fail here.
    EXPECT_EQ(
        ok_call(api, "set_setting", {"ui_valve", true}),
        Value(Object{{"ok", true}, {"on", true}, {"note", "It will apply when the game is installed."}}));
    EXPECT_EQ(core::settings::load().ui_valve, Value(true));
    // The switch's own operation must write the same setting as set_setting does above, so the
    // stored value has to turn false.
    const Value off = ok_call(api, "set_ui_valve", {false});
    EXPECT_TRUE(flag_of(off, "ok")) << vtl::dump_json(off);
    EXPECT_EQ(core::settings::load().ui_valve, Value(false));
}

// ---- One job at a time

TEST(Bridge, ManyInstallCallsAtOnceStartExactlyOneJob) {
    Machine machine;
    TempDir cdn;
    publish(cdn / "www", {{"Wow.exe", "client"}});
    test::FaultServer server(cdn / "www");
    // The manifest answers slowly, so the job is still running when every call has arrived.
    server.fail("/manifest.json", test::Fault{.stall_seconds = 8});
    Api api(machine.options(server.url("/"), server.ca_file()));
    const std::string root = (machine.dir / "games/Vantorel").string();

    constexpr int CALLS = 100;
    // A starting gate: each thread counts itself in and spins until all 100 have arrived, so the
    // calls reach the bridge as close together as possible. Started one after another, most of
    // them would only meet a job long under way.
    std::atomic<int> ready{0};
    std::atomic<int> started{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < CALLS; ++i)
        threads.emplace_back([&] {
            ++ready;
            while (ready.load() < CALLS) std::this_thread::yield();
            // The threads only count. An answer of another kind raises neither counter, so the
            // totals checked after the join, 1 started and 99 refused, would come out short.
            const Api::Answer a = api.call("install", {root});
            if (a.ok && flag_of(a.value, "ok"))
                ++started;
            else if (a.ok && text_of(a.value, "error") == "Something is already running.")
                ++refused;
        });
    // Meanwhile the page keeps polling; each copy is whole.
    for (int i = 0; i < 200; ++i) {
        // While the job is active, both end fields must be empty. A copy that showed the job
        // active together with a result or an error would mix two moments.
        const JobRecord job = api.poll();
        if (job.active) {
            EXPECT_TRUE(job.finished.empty() && job.error.empty());
        }
    }
    // The threads use the counters and the bridge by reference, so they must end before the totals
    // are read and before those objects go. Destroying a std::thread that was not joined would end
    // the process.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(started.load(), 1);
    EXPECT_EQ(refused.load(), CALLS - 1);
    // Shows that the one job spanned all the calls. Had it ended early, a later install could have
    // started legitimately and the count of one would prove little.
    EXPECT_TRUE(api.poll().active);
    EXPECT_EQ(api.poll().kind, "install");
    // The job's thread outlives the bridge object; it must end before this process does.
    api.cancel();
    poll_until_done(api);
}

// ---- Cancel

TEST(Bridge, CancelEndsTheJobWithCancelledAndRecordsNothing) {
    Machine machine;
    TempDir cdn;
    const core::delivery::Manifest manifest =
        publish(cdn / "www", {{"Wow.exe", "client"}, {"Data/big.MPQ", test::pattern(2'000'000, 3)}});
    test::FaultServer server(cdn / "www");
    // Every chunk is slow to come, so the download is still going when the player cancels.
    const auto big =
        std::find_if(manifest.files.begin(), manifest.files.end(),
                     [](const core::delivery::FileRecord& f) { return f.path == "Data/big.MPQ"; });
    for (const std::string& digest : big->chunks)
        server.fail(std::string("/").append(core::delivery::chunk_path(digest)),
                    test::Fault{.stall_seconds = 2, .times = 1});
    Api api(machine.options(server.url("/"), server.ca_file()));
    const std::string root = (machine.dir / "games/Vantorel").string();
    ok_call(api, "refresh_manifest");

    struct Case {
        const char* name;
        std::function<bool(const JobRecord&)> when;  // cancel once the job shows this
    };
    const Case cases[] = {
        {"at once, before or during the survey", [](const JobRecord&) { return true; }},
        {"during the download", [](const JobRecord& j) { return j.phase.rfind("Downloading ", 0) == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(flag_of(ok_call(api, "install", {root}), "ok"));
        ASSERT_TRUE(wait_for([&] { return c.when(api.poll()) || !api.poll().active; }, 120s));
        EXPECT_EQ(ok_call(api, "cancel"), Value(true));
        poll_until_done(api);
        const JobRecord job = api.poll();
        EXPECT_EQ(job.error, "Cancelled.");
        EXPECT_EQ(job.phase, "");  // no longer "Downloading ..."
        EXPECT_EQ(job.finished, "");
        const Value state = ok_call(api, "state");
        EXPECT_EQ(text_of(state, "install_root"), "");
        EXPECT_EQ(text_of(state, "local_version"), "");
    }
}

// The files of a game folder and their bytes, the lock file left out.
/// The sentence of a writer refused because another Vantorel works on the game folder `root`.
std::string folder_busy(const fs::path& root) {
    return "Another Vantorel is already working on " + utf8_of(root) + ". Let it finish, then try again.";
}

/// Another Vantorel working on a folder: a tool's install of the store `store` into `root`, a process of
/// its own (tests/programs/gated_install) that holds the folder's lock and its chunks back until let go.
class OtherInstall {
public:
    OtherInstall(const fs::path& store, const fs::path& root, fs::path gate)
        : m_gate(std::move(gate)), m_thread([this, store, root] {
              m_code = test::run_program("gated_install", {store.string(), root.string(), m_gate.string()},
                                         std::chrono::seconds(180))
                           .exit_code;
          }) {}
    ~OtherInstall() {
        if (m_thread.joinable()) finish();
    }
    /// True once it holds the folder and waits for its first chunk; when it does not come to that, it
    /// is let go at once.
    bool holding() {
        const bool held = wait_for([&] { return fs::exists(m_gate.string() + ".held"); }, 120s);
        if (!held) fs::create_directories(m_gate);
        return held;
    }
    /// Lets its chunks come and answers its exit code once it has ended.
    int finish() {
        fs::create_directories(m_gate);
        m_thread.join();
        return m_code;
    }

private:
    const fs::path m_gate;
    std::atomic<int> m_code{-1};
    std::thread m_thread;
};

std::map<std::string, std::string> folder_files(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && entry.path().filename() != ".vantorel-lock")
            files[entry.path().lexically_relative(root).generic_string()] = test::read_file(entry.path());
    return files;
}

TEST(Bridge, AnInstallIntoAFolderAnotherVantorelWorksOnRefusesAndChangesNothing) {
    Machine machine;
    TempDir cdn;
    const test::Files files = {{"Wow.exe", "client"}, {"Data/big.MPQ", test::pattern(300'000, 3)}};
    publish(cdn / "www", files);
    test::FaultServer server(cdn / "www");
    const fs::path root = machine.dir / "games/Vantorel";
    test::write_file(root / "Wow.exe", "old client");
    // Another Vantorel (a tool's install) works on the folder and holds its chunks back.
    OtherInstall other(cdn / "www", root, machine.dir / "gate");
    ASSERT_TRUE(other.holding());
    const auto before = folder_files(root);

    Api api(machine.options(server.url("/"), server.ca_file()));
    ASSERT_TRUE(flag_of(ok_call(api, "install", {root.string()}), "ok"));
    poll_until_done(api);
    EXPECT_EQ(api.poll().error, folder_busy(root));
    EXPECT_EQ(folder_files(root), before);
    EXPECT_EQ(text_of(ok_call(api, "state"), "install_root"), "");

    EXPECT_EQ(other.finish(), 0);
    for (const auto& [path, bytes] : files) EXPECT_EQ(test::read_file(root / path), bytes) << path;
    // Free again, the folder takes the launcher's install.
    ASSERT_TRUE(flag_of(ok_call(api, "install", {root.string()}), "ok"));
    poll_until_done(api);
    EXPECT_EQ(api.poll().finished, "install") << api.poll().error;
}

TEST(Bridge, AFullDiskIsSaidAsSuchByTheValidationAndByTheJob) {
    std::string why;
    const auto disk = test::SmallDisk::mount(1024 * 1024, why);
    if (!disk) GTEST_SKIP() << why;
    Machine machine;
    TempDir cdn;
    publish(cdn / "www", {{"Wow.exe", "client"}, {"Data/big.MPQ", test::pattern(3'000'000, 5)}});
    test::FaultServer server(cdn / "www");
    const std::string root = (disk->root() / "Vantorel").string();

    // The disk fills up while the job runs (the volume's count said there was room).
    ApiOptions options = machine.options(server.url("/"), server.ca_file());
    options.machine.free_space = [](const std::string&) { return std::uint64_t{100'000'000'000}; };
    Api api(std::move(options));
    ASSERT_TRUE(flag_of(ok_call(api, "install", {root}), "ok"));
    poll_until_done(api);
    const std::string error = api.poll().error;
    EXPECT_NE(error.find("The disk holding " + root + " is full"), std::string::npos) << error;
    EXPECT_NE(error.find("What was downloaded is kept for the next try"), std::string::npos) << error;
    EXPECT_EQ(error.find("Administrator"), std::string::npos) << error;

    // Full: the validation says so, and asks for no rights.
    disk->fill();
    Api measured(machine.options(server.url("/"), server.ca_file()));
    ok_call(measured, "refresh_manifest");
    const Value v = ok_call(measured, "validate", {root});
    EXPECT_EQ(*v.find("needs_admin"), Value(false));
    const std::string problems = vtl::dump_json(*v.find("problems"));
    EXPECT_NE(problems.find("the disk is full"), std::string::npos) << problems;
    EXPECT_EQ(problems.find("Administrator"), std::string::npos) << problems;
}

// The bridge's own refusals are sentences as they stand, with no kind in front.
TEST(Bridge, AnInstallRefusalReadsAsItsSentenceAlone) {
    Machine machine;
    TempDir cdn;
    publish(cdn / "www", {{"Wow.exe", "client"}});
    test::HttpsServer server(cdn / "www");
    Api api(machine.options(server.url("/"), server.ca_file()));
    test::write_file(machine.dir / "notes.txt", "a file");
    const fs::path root = machine.dir / "notes.txt" / "Vantorel";
    const Value started = ok_call(api, "install", {root.string(), false});
    if (flag_of(started, "ok")) {
        poll_until_done(api);
        EXPECT_EQ(api.poll().error.find("Error: "), std::string::npos) << api.poll().error;
        EXPECT_EQ(api.poll().error, (machine.dir / "notes.txt").string() +
                                        " is a file, not a folder. Choose a folder to install to.");
    } else {
        EXPECT_EQ(text_of(started, "error").find("Error: "), std::string::npos) << text_of(started, "error");
    }
}

// The folder the page names is placed once, when the bridge checks it: a folder of the player's things
// gets the game in the folder "Vantorel" inside it, and there it goes even when the player keeps things
// of their own in that one too.
TEST(Bridge, AnInstallPlacesTheGameFolderOnce) {
    Machine machine;
    TempDir cdn;
    publish(cdn / "www", {{"Wow.exe", "client"}});
    test::HttpsServer server(cdn / "www");
    Api api(machine.options(server.url("/"), server.ca_file()));
    test::write_file(machine.dir / "letters/to a friend.txt", "the player's");
    test::write_file(machine.dir / "letters/Vantorel/notes.txt", "the player's too");
    const Value started = ok_call(api, "install", {" \"" + (machine.dir / "letters").string() + "\"", false});
    ASSERT_TRUE(flag_of(started, "ok")) << vtl::dump_json(started);
    poll_until_done(api);
    EXPECT_EQ(api.poll().finished, "install") << api.poll().error;
    const fs::path game = machine.dir / "letters/Vantorel";
    EXPECT_EQ(test::read_file(game / "Wow.exe"), "client");
    EXPECT_EQ(test::read_file(game / "notes.txt"), "the player's too");
    EXPECT_FALSE(fs::exists(game / "Vantorel"));
    EXPECT_EQ(core::settings::setting_text(core::settings::load().install_root), game.string());
}

// A folder the player may not open, chosen or on the way to the chosen one, is named in a sentence by
// the validation and by the install job; neither says what the file system's listing said. Root opens
// every folder, so the player is "nobody" here, with a machine of its own.
TEST(Bridge, AFolderThatCannotBeOpenedIsASentenceForValidateAndInstall) {
    if (!test::can_switch_user()) GTEST_SKIP() << "needs root, to act as a user whom permissions bind";
    Machine machine;
    TempDir cdn;
    publish(cdn / "www", {{"Wow.exe", "client"}});
    test::HttpsServer server(cdn / "www");
    fs::copy_file(server.ca_file(), machine.dir / "ca.pem");
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(machine.dir.path()))
        test::give_to_nobody(entry.path());
    test::give_to_nobody(machine.dir.path());
    const fs::path locked = machine.dir / "locked";
    test::write_file(locked / "notes.txt", "the owner's");
    fs::permissions(locked, fs::perms::owner_all, fs::perm_options::replace);

    const std::optional<std::string> answer = test::answer_as_nobody([&] {
        Api api(machine.options(server.url("/"), machine.dir / "ca.pem"));
        ok_call(api, "refresh_manifest");
        std::string text;
        for (const fs::path& chosen : {locked, locked / "Games"}) {
            const Value v = ok_call(api, "validate", {chosen.string()});
            text += flag_of(v, "ok") ? "ok:" : "not ok:";
            for (const Value& problem : *v.find("problems")->array()) text += " " + *problem.text();
            text += "\n";
        }
        const Value started = ok_call(api, "install", {locked.string(), false});
        if (!flag_of(started, "ok")) return text + "refused: " + text_of(started, "error");
        poll_until_done(api, 60s);
        return text + "job: " + api.poll().error;
    });
    const std::string sentence = locked.string() +
                                 " cannot be opened with your account, so Vantorel cannot see what is in it. "
                                 "Choose another folder to install to.";
    EXPECT_EQ(answer, "not ok: " + sentence + "\nnot ok: " + sentence + "\njob: " + sentence);
}

// A cancel ends the chunk downloads in flight: the job does not wait on a chunk the server holds back.
TEST(Bridge, ACancelDoesNotWaitForAChunkTheServerHoldsBack) {
    if (test::WINDOWS_BUILD)
        GTEST_SKIP() << "the Windows session sees a cancel only between blocks: a stall runs to its time-out";
    Machine machine;
    TempDir cdn;
    const core::delivery::Manifest manifest =
        publish(cdn / "www", {{"Data/big.MPQ", test::pattern(100'000, 4)}});
    test::FaultServer server(cdn / "www");
    const std::string chunk =
        std::string("/").append(core::delivery::chunk_path(manifest.files[0].chunks[0]));
    server.fail(chunk, test::Fault{.stall_seconds = 600});
    Api api(machine.options(server.url("/"), server.ca_file()));
    ok_call(api, "refresh_manifest");
    ASSERT_TRUE(flag_of(ok_call(api, "install", {(machine.dir / "games/Vantorel").string()}), "ok"));
    ASSERT_TRUE(server.wait_until_stalled(chunk));  // half the chunk sent, and now nothing
    const auto cancelled = std::chrono::steady_clock::now();
    EXPECT_EQ(ok_call(api, "cancel"), Value(true));
    poll_until_done(api);
    // The chunk source waits 30 s for a silent server, four times over: minutes without the cancel.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 60s);
    EXPECT_EQ(api.poll().error, "Cancelled.");
    EXPECT_EQ(server.count(chunk), 1);
}

// ---- Mirrors

// The manifest comes from the first base that answers with a valid one, and the install's chunks from
// the mirror when the first base has none of them; nothing on the way says a base was set aside.
TEST(Bridge, TheManifestAndTheChunksComeFromAMirrorWhenTheFirstBaseFails) {
    Machine machine;
    TempDir cdn;
    TempDir broken;
    const core::delivery::Manifest manifest =
        publish(cdn / "www", {{"Wow.exe", fake_wow_bytes()}, {"Data/big.MPQ", test::pattern(500'000, 8)}});
    test::write_file(broken / "www/manifest.json", "{\"not\": \"a manifest\"}");
    test::HttpsServer good(cdn / "www");
    test::HttpsServer bad(broken / "www");
    test::write_file(machine.dir / "anchors.pem",
                     test::read_file(good.ca_file()) + test::read_file(bad.ca_file()));
    ApiOptions options = machine.options(bad.url("/"), machine.dir / "anchors.pem");
    options.cdn.mirrors = {good.url("/")};
    Api api(std::move(options));
    const Value state = ok_call(api, "refresh_manifest");
    EXPECT_EQ(text_of(state, "manifest_error"), "");
    const std::string root = (machine.dir / "games/Vantorel").string();
    ASSERT_TRUE(flag_of(ok_call(api, "install", {root}), "ok"));
    const std::vector<std::string> phases = poll_until_done(api);
    EXPECT_EQ(api.poll().finished, "install") << api.poll().error;
    for (const std::string& phase : phases) EXPECT_EQ(phase.find("mirror"), std::string::npos) << phase;
    for (const core::delivery::FileRecord& file : manifest.files)
        EXPECT_EQ(core::delivery::file_sha256(fs::path(root) / file.path), file.sha256) << file.path;
}

// ---- Proxy

// The proxy setting takes every request of the bridge through the proxy from the next request on; a
// proxy that passes nothing on is named in the sentence the player reads.
TEST(Bridge, TheProxySettingCarriesTheManifestAndTheInstallAndARefusingProxyIsNamed) {
    Machine machine;
    TempDir cdn;
    const core::delivery::Manifest manifest =
        publish(cdn / "www", {{"Wow.exe", fake_wow_bytes()}, {"Data/big.MPQ", test::pattern(300'000, 4)}});
    test::HttpsServer server(cdn / "www");
    test::ConnectProxy proxy;
    test::ConnectProxy refusing(test::ConnectProxy::Mode::Refuse);
    ApiOptions options = machine.options(server.url("/"), server.ca_file());
    options.cdn.chunk_attempts = 1;  // a refused chunk fails at once
    Api api(std::move(options));

    ASSERT_TRUE(flag_of(ok_call(api, "set_setting", {"proxy", refusing.url()}), "ok"));
    EXPECT_EQ(text_of(ok_call(api, "state"), "proxy"), refusing.url());
    EXPECT_EQ(text_of(ok_call(api, "refresh_manifest"), "manifest_error"),
              "The proxy " + refusing.host_port() +
                  " did not pass the request for the game's file list on to the realm's download server (" +
                  server.url("/") + "). Check the proxy in Settings, then try again.");
    EXPECT_FALSE(refusing.requests().empty());

    ASSERT_TRUE(flag_of(ok_call(api, "set_setting", {"proxy", proxy.url()}), "ok"));
    EXPECT_EQ(text_of(ok_call(api, "refresh_manifest"), "manifest_error"), "");
    const std::string root = (machine.dir / "games/Vantorel").string();
    ASSERT_TRUE(flag_of(ok_call(api, "install", {root}), "ok"));
    poll_until_done(api);
    EXPECT_EQ(api.poll().finished, "install") << api.poll().error;
    for (const core::delivery::FileRecord& file : manifest.files)
        EXPECT_EQ(core::delivery::file_sha256(fs::path(root) / file.path), file.sha256) << file.path;
    // Every connection of the install, the manifest's and the chunks', went through the proxy.
    EXPECT_GE(proxy.requests().size(), 2u);

    // With the file list at hand, a proxy that refuses the chunks is named in the install's sentence.
    ASSERT_TRUE(flag_of(ok_call(api, "set_setting", {"proxy", refusing.url()}), "ok"));
    ASSERT_TRUE(flag_of(ok_call(api, "install", {(machine.dir / "games/Second").string()}), "ok"));
    poll_until_done(api);
    const std::string error = api.poll().error;
    EXPECT_EQ(error.rfind("The proxy " + refusing.host_port() + " did not pass the download of ", 0), 0u)
        << error;
    EXPECT_TRUE(
        error.ends_with(" on to the realm's download server. Check the proxy in Settings, then try again."))
        << error;
}

// ---- The end of a long job

// The window hears of the end of a job the player may have left running behind other windows: the
// outcome, or the first sentence of what stopped it.
TEST(Bridge, TheWindowIsToldWhenAnInstallEndsOrFails) {
    Machine machine;
    TempDir cdn;
    publish(cdn / "www", {{"Wow.exe", fake_wow_bytes()}, {"Data/small.MPQ", test::pattern(50'000, 2)}});
    test::HttpsServer server(cdn / "www");
    {
        Api api(machine.options(server.url("/"), server.ca_file()));
        const auto window = std::make_shared<TestWindow>();
        api.set_window(window);
        ASSERT_TRUE(flag_of(ok_call(api, "install", {(machine.dir / "games/Vantorel").string()}), "ok"));
        EXPECT_EQ(window->wait_told(1, 120s), std::vector<std::string>{"The game is installed."})
            << api.poll().error;
    }
    Api api(machine.options("https://127.0.0.1:9/", {}));
    const auto window = std::make_shared<TestWindow>();
    api.set_window(window);
    ASSERT_TRUE(flag_of(ok_call(api, "install", {(machine.dir / "games/Other").string()}), "ok"));
    EXPECT_EQ(
        window->wait_told(1, 120s),
        std::vector<std::string>{"The realm's download server (https://127.0.0.1:9/) cannot be reached."})
        << api.poll().error;
}

// ---- Pause

// A paused install keeps what it downloaded and stays the one job; Resume fetches no chunk again that
// it already held, only those in flight at the pause (at most one per worker).
TEST(Bridge, PauseKeepsTheDownloadAndResumeFetchesNoHeldChunkAgain) {
    Machine machine;
    TempDir cdn;
    const core::delivery::Manifest manifest =
        publish(cdn / "www", {{"Wow.exe", fake_wow_bytes()}, {"Data/big.MPQ", test::pattern(3'000'000, 5)}});
    test::HttpsServer server(cdn / "www");
    Api api(machine.options(server.url("/"), server.ca_file()));
    // Slow enough to pause halfway, on any machine.
    ASSERT_TRUE(flag_of(ok_call(api, "set_setting", {"download_limit", 512 * 1024}), "ok"));
    const std::string root = (machine.dir / "games/Vantorel").string();
    EXPECT_EQ(text_of(ok_call(api, "pause"), "error"),
              "Nothing is downloading now, so there is nothing to pause.");
    ASSERT_TRUE(flag_of(ok_call(api, "install", {root}), "ok"));
    ASSERT_TRUE(wait_for([&] { return api.poll().done >= 1'000'000 || !api.poll().active; }, 120s));
    ASSERT_TRUE(api.poll().active) << api.poll().error;
    ASSERT_TRUE(flag_of(ok_call(api, "pause"), "ok")) << api.poll().phase << " " << api.poll().error;
    ASSERT_TRUE(wait_for([&] { return api.poll().paused || !api.poll().active; }, 120s));
    const JobRecord paused = api.poll();
    EXPECT_TRUE(paused.active);
    EXPECT_EQ(paused.phase, "Paused");
    EXPECT_GE(paused.done, 1'000'000u);
    EXPECT_EQ(paused.error, "");
    EXPECT_EQ(text_of(ok_call(api, "install", {root}), "error"),
              "A download is paused: resume it or cancel it first.");
    EXPECT_EQ(text_of(ok_call(api, "pause"), "error"),
              "Nothing is downloading now, so there is nothing to pause.");
    std::map<std::string, int> before;
    for (const std::string& path : server.requested())
        if (path.rfind("/chunks/", 0) == 0) ++before[path];
    EXPECT_TRUE(flag_of(ok_call(api, "resume"), "ok"));
    EXPECT_EQ(text_of(ok_call(api, "resume"), "error"), "Nothing is paused, so there is nothing to resume.");
    poll_until_done(api);
    EXPECT_EQ(api.poll().finished, "install");
    EXPECT_EQ(api.poll().error, "");
    for (const core::delivery::FileRecord& file : manifest.files)
        EXPECT_EQ(core::delivery::file_sha256(fs::path(root) / file.path), file.sha256) << file.path;
    std::map<std::string, int> all;
    for (const std::string& path : server.requested())
        if (path.rfind("/chunks/", 0) == 0) ++all[path];
    int again = 0;
    for (const auto& [path, count] : all) {
        EXPECT_LE(count, 2) << path;
        if (count > 1) ++again;
    }
    EXPECT_LE(again, 8);
    EXPECT_GT(before.size(), 8u);  // the pause came after more than a round of chunks
}

// A paused job ends at once on Cancel, keeping its files for the next install.
TEST(Bridge, CancelEndsAPausedJob) {
    Machine machine;
    TempDir cdn;
    publish(cdn / "www", {{"Wow.exe", fake_wow_bytes()}, {"Data/big.MPQ", test::pattern(2'000'000, 6)}});
    test::HttpsServer server(cdn / "www");
    Api api(machine.options(server.url("/"), server.ca_file()));
    ASSERT_TRUE(flag_of(ok_call(api, "set_setting", {"download_limit", 256 * 1024}), "ok"));
    const std::string root = (machine.dir / "games/Vantorel").string();
    ASSERT_TRUE(flag_of(ok_call(api, "install", {root}), "ok"));
    // The big file's assembly file is there once its first chunk is on its way (done moves with the
    // small file's bytes too, which may come first).
    const fs::path part = fs::path(root) / "Data/big.MPQ.part";
    ASSERT_TRUE(wait_for([&] { return fs::exists(part) || !api.poll().active; }, 120s));
    ASSERT_TRUE(api.poll().active) << api.poll().error;
    ASSERT_TRUE(flag_of(ok_call(api, "pause"), "ok")) << api.poll().phase << " " << api.poll().error;
    ASSERT_TRUE(wait_for([&] { return api.poll().paused || !api.poll().active; }, 120s));
    EXPECT_EQ(ok_call(api, "cancel"), Value(true));
    const JobRecord job = api.poll();
    EXPECT_FALSE(job.active);
    EXPECT_FALSE(job.paused);
    EXPECT_EQ(job.error, "Cancelled.");
    EXPECT_TRUE(fs::exists(part));
}

// ---- Play

// A Config.wtf the launcher may not replace stops Play with the file's sentence alone, and stays.
TEST(Bridge, PlayWithAConfigWtfThatIsNoFileSaysWhatItIs) {
    VTL_LINUX_ONLY("a link made without rights");
    Machine machine;
    Api api(machine.options("https://127.0.0.1:9/", {}));
    api.set_window(std::make_shared<TestWindow>());
    const fs::path root = machine.dir / "games/Vantorel";
    test::install_fake_wow(root);
    ok_call(api, "set_setting", {"install_root", root.string()});
    const fs::path config = root / "WTF/Config.wtf";
    const std::string left = ", so the launcher left it as it is and could not write the game's settings. ";
    struct Case {
        const char* name;
        void (*make)(const fs::path& config);
        std::string error;
    };
    const Case cases[] = {
        {"a folder", [](const fs::path& p) { fs::create_directories(p); },
         utf8_of(config) + " is a folder instead of the game's settings file" + left +
             "Move that folder out of the WTF folder (the game makes the file anew), then try again."},
        {"a link to nothing", [](const fs::path& p) { fs::create_symlink(p.parent_path() / "gone.wtf", p); },
         utf8_of(config) + " is a link to a file that is not there" + left +
             "Delete the link (the game makes the file anew) or put the file back, then try again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(config);
        fs::create_directories(config.parent_path());
        c.make(config);
        const Value played = ok_call(api, "play", {"player", "", false, false});
        EXPECT_FALSE(flag_of(played, "ok"));
        EXPECT_EQ(text_of(played, "error"), c.error);
        EXPECT_FALSE(fs::exists(root / "fake_wow.record.json"));
    }
}

// An account name Config.wtf cannot hold starts the game all the same, and Play's note says why the
// login screen is empty; with autologin the session file carries the name, so nothing is said.
TEST(Bridge, PlayWithAnAccountNameConfigWtfCannotHoldSaysTheLoginScreenIsNotFilled) {
    Machine machine;
    Api api(machine.options("https://127.0.0.1:9/", {}));
    api.set_window(std::make_shared<TestWindow>());
    const fs::path root = machine.dir / "games/Vantorel";
    test::install_fake_wow(root);
    ok_call(api, "set_setting", {"install_root", root.string()});
    ok_call(api, "set_setting", {"close_on_play", false});
    const Value played = ok_call(api, "play", {"pla\"yer", "", false, false});
    EXPECT_TRUE(flag_of(played, "ok")) << vtl::dump_json(played);
    EXPECT_EQ(text_of(played, "ui_note"),
              "The login screen could not be filled in: your account name holds a double quote or a line "
              "break, which the game's Config.wtf cannot hold. Type your account name on the login screen.");
    EXPECT_TRUE(wait_for([&] { return fs::exists(root / "fake_wow.record.json"); }, 120s));
    const Value plain = ok_call(api, "play", {"player", "", false, false});
    EXPECT_EQ(text_of(plain, "ui_note"), "");
}

// ---- Offline

TEST(Bridge, WithTheCdnDownStateSaysWhyAndPlayStillStartsACompleteInstall) {
    Machine machine;
    const std::string cdn = "https://127.0.0.1:9/";
    Api api(machine.options(cdn, {}));
    api.set_window(std::make_shared<TestWindow>());
    const fs::path root = machine.dir / "games/Vantorel";
    test::install_fake_wow(root);
    ok_call(api, "set_setting", {"install_root", root.string()});
    EXPECT_EQ(text_of(ok_call(api, "set_setting", {"manifest_version", "2026.01.01.0000"}), "error"),
              "unknown setting");  // the launcher's own record
    ok_call(api, "set_setting", {"close_on_play", false});

    const Value state = ok_call(api, "refresh_manifest");
    EXPECT_TRUE(state.find("manifest")->is_null());
    const std::string unreachable = "The realm's download server (" + cdn +
                                    ") cannot be reached. Check your internet connection, then try again.";
    EXPECT_EQ(text_of(state, "manifest_error"), unreachable);
    EXPECT_FALSE(flag_of(state, "update_available"));
    EXPECT_EQ(text_of(ok_call(api, "check_launcher"), "error"), unreachable);

    const Value played = ok_call(api, "play", {"player", "", false, false});
    EXPECT_TRUE(flag_of(played, "ok")) << vtl::dump_json(played);
    EXPECT_FALSE(flag_of(played, "autologin"));
    EXPECT_TRUE(wait_for([&] { return fs::exists(root / "fake_wow.record.json"); }, 120s));
}

TEST(Bridge, PlaySnapshotsTheSettingsWhichTheListShowsAndARestoreBringsBack) {
    Machine machine;
    Api api(machine.options("https://127.0.0.1:9/", {}));
    api.set_window(std::make_shared<TestWindow>());
    const fs::path root = machine.dir / "games/Vantorel";
    EXPECT_EQ(text_of(ok_call(api, "snapshot_list"), "error"), "Install the game first.");
    test::install_fake_wow(root);
    const fs::path thrall = root / "WTF/Account/ALPHA/Vantorel/Thrall/AddOns.txt";
    test::write_file(thrall, "Atlas: enabled\r\n");
    test::write_file(root / "WTF/Account/ALPHA/SavedVariables/Atlas.lua", "Atlas = {}");
    ok_call(api, "set_setting", {"install_root", root.string()});
    ok_call(api, "set_setting", {"close_on_play", false});

    const Value played = ok_call(api, "play", {"player", "", false, false});
    ASSERT_TRUE(flag_of(played, "ok")) << vtl::dump_json(played);
    EXPECT_FALSE(played.find("snapshot_note"));
    ASSERT_TRUE(wait_for([&] { return client_exited(root); }, 120s));

    const Value listed = ok_call(api, "snapshot_list");
    ASSERT_TRUE(flag_of(listed, "ok")) << vtl::dump_json(listed);
    const Array& snapshots = *listed.find("snapshots")->array();
    ASSERT_EQ(snapshots.size(), 1u);
    const Value& one = snapshots[0];
    EXPECT_EQ(text_of(one, "why"), "Before Play");
    EXPECT_EQ(number_of(one, "files"), 2);
    EXPECT_EQ(number_of(one, "differ"), 1);  // the Config.wtf that Play merged and the client wrote
    EXPECT_EQ(*one.find("accounts"), Value(Array{"ALPHA"}));
    EXPECT_EQ(*one.find("characters"), Value(Array{"ALPHA/Vantorel/Thrall"}));

    test::write_file(thrall, "Atlas: disabled\r\n");
    const std::string config = test::read_file(root / "WTF/Config.wtf");
    const Api::Answer wrong = api.call("snapshot_restore", {5});
    EXPECT_FALSE(wrong.ok);
    EXPECT_EQ(wrong.error, "snapshot_restore: id must be text, not a number.");
    const Value restored =
        ok_call(api, "snapshot_restore", {text_of(one, "id"), "ALPHA", "Vantorel", "Thrall"});
    ASSERT_TRUE(flag_of(restored, "ok")) << vtl::dump_json(restored);
    EXPECT_EQ(number_of(restored, "written"), 1);
    EXPECT_EQ(test::read_file(thrall), "Atlas: enabled\r\n");
    EXPECT_EQ(test::read_file(root / "WTF/Config.wtf"), config);  // outside the character: untouched
    EXPECT_EQ(text_of(ok_call(api, "snapshot_restore", {"20000101-000000-000"}), "error"),
              "That snapshot is no longer there or its record is damaged. Choose another snapshot.");
    EXPECT_EQ(ok_call(api, "snapshot_list").find("snapshots")->array()->size(), 2u);  // the undo
}

TEST(Bridge, SettingsImportBringsTheOfferedCopyBackAndIsListed) {
    Machine machine;
    Api api(machine.options("https://127.0.0.1:9/", {}));
    api.set_window(std::make_shared<TestWindow>());
    const fs::path root = machine.dir / "games/Vantorel";
    EXPECT_EQ(text_of(ok_call(api, "snapshot_import", {"/nowhere.zip"}), "error"), "Install the game first.");
    test::install_fake_wow(root);
    const fs::path bindings = root / "WTF/Account/ALPHA/bindings-cache.wtf";
    test::write_file(bindings, "bind X");
    ok_call(api, "set_setting", {"install_root", root.string()});

    // The documents folder is the test's own where HOME decides it (Linux); elsewhere a folder of our own.
    const fs::path documents = platform::documents_dir();
    const bool own_documents = utf8_of(documents).starts_with(utf8_of(machine.dir.path()));
    const Value none = ok_call(api, "snapshot_import_offer");
    EXPECT_EQ(text_of(none, "folder"), utf8_of(documents));
    if (own_documents) {
        EXPECT_EQ(text_of(none, "path"), "");
    }
    const fs::path copy =
        core::snapshots::export_settings(root, own_documents ? documents : machine.dir / "copies");
    if (own_documents) {
        EXPECT_EQ(text_of(ok_call(api, "snapshot_import_offer"), "path"), utf8_of(copy));
    }

    test::write_file(bindings, "bind Y");
    test::write_file(root / "WTF/Account/ALPHA/new.txt", "new");
    const Api::Answer missing = api.call("snapshot_import", {});
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, "snapshot_import needs its argument path.");
    const Api::Answer wrong = api.call("snapshot_import", {utf8_of(copy), 5});
    EXPECT_EQ(wrong.error, "snapshot_import: account must be text, not a number.");
    const fs::path not_zip = machine.dir / "notes.zip";
    test::write_file(not_zip, "not a zip");
    EXPECT_EQ(
        text_of(ok_call(api, "snapshot_import", {utf8_of(not_zip)}), "error"),
        utf8_of(not_zip) +
            " is not a ZIP archive, or it is damaged, so nothing was imported. Choose a copy the launcher "
            "made of your settings (\"Vantorel settings \u2026.zip\").");

    const Value imported = ok_call(api, "snapshot_import", {" \"" + utf8_of(copy) + "\" "});
    ASSERT_TRUE(flag_of(imported, "ok")) << vtl::dump_json(imported);
    EXPECT_EQ(number_of(imported, "written"), 1);
    EXPECT_EQ(number_of(imported, "removed"), 1);
    EXPECT_EQ(test::read_file(bindings), "bind X");
    EXPECT_FALSE(fs::exists(root / "WTF/Account/ALPHA/new.txt"));
    const Value listed = ok_call(api, "snapshot_list");
    const Array& snapshots = *listed.find("snapshots")->array();
    ASSERT_EQ(snapshots.size(), 2u) << vtl::dump_json(listed);
    EXPECT_EQ(text_of(snapshots[0], "id"), text_of(imported, "undo_id"));
    EXPECT_EQ(text_of(snapshots[1], "why"), "Imported from a ZIP");
}

// ---- One writer at a time in a game folder

/// An addon's archive: its folder with a .toc and one file naming the version.
std::string addon_zip(const std::string& folder, const std::string& version) {
    return test::make_zip({{folder + "/" + folder + ".toc", "## Interface: 30300\n## Version: " + version},
                           {folder + "/core.lua", folder + " " + version}});
}

/// A catalogue entry for the archive `file` below `www`/files, as `base` serves it.
std::string addon_entry(const fs::path& www, const std::string& base, const std::string& id,
                        const std::string& version, const std::string& file) {
    return R"({"id": ")" + id + R"(", "url": ")" + base + "files/" + file + R"(", "sha256": ")" +
           platform::to_hex(platform::sha256_digest(test::read_file(www / "files" / file))) +
           R"(", "version": ")" + version + R"("})";
}

// While a tool's install into the folder holds its lock (a process of its own), every writer of the bridge
// is refused with the folder's sentence and changes nothing, the store of snapshots included; once the
// install is done they go ahead.
TEST(Bridge, EveryWriterIntoAGameFolderIsRefusedWhileAnotherVantorelWorksOnIt) {
    Machine machine;
    const fs::path www = machine.dir / "cdn/www";
    test::write_file(www / "files/alpha1.zip", addon_zip("Alpha", "1"));
    test::write_file(www / "files/alpha2.zip", addon_zip("Alpha", "2"));
    test::write_file(www / "files/gamma.zip", addon_zip("Gamma", "1"));
    test::HttpsServer server(www);
    const auto publish_addons = [&](const std::string& alpha_version, const std::string& alpha_file) {
        test::write_file(www / "addons.json",
                         "[" + addon_entry(www, server.url("/"), "alpha", alpha_version, alpha_file) + ", " +
                             addon_entry(www, server.url("/"), "beta", "1.0", "alpha1.zip") + ", " +
                             addon_entry(www, server.url("/"), "gamma", "1.0", "gamma.zip") + "]");
    };
    publish_addons("1.0", "alpha1.zip");
    Api api(machine.options(server.url("/"), server.ca_file()));
    api.set_window(std::make_shared<TestWindow>());
    const fs::path root = machine.dir / "games/Vantorel";
    test::install_fake_wow(root);
    test::write_file(root / "WTF/Account/ALPHA/SavedVariables/Atlas.lua", "Atlas = {}");
    test::write_file(root / "Interface/AddOns/Gamma/Gamma.toc", "## Interface: 30300\n## Version: mine");
    ok_call(api, "set_setting", {"install_root", root.string()});
    ok_call(api, "set_setting", {"close_on_play", false});
    ASSERT_TRUE(flag_of(ok_call(api, "addon_install", {"alpha"}), "ok"));
    publish_addons("2.0", "alpha2.zip");
    ASSERT_TRUE(flag_of(ok_call(api, "addon_install", {"alpha"}), "ok"));  // 1.0 is kept to roll back to
    const Array snapshots = *ok_call(api, "snapshot_list").find("snapshots")->array();
    ASSERT_FALSE(snapshots.empty());
    const std::string id = text_of(snapshots[0], "id");
    const fs::path copy = core::snapshots::export_settings(root, machine.dir / "copies");
    test::write_file(root / "WTF/Account/ALPHA/SavedVariables/Atlas.lua", "Atlas = {changed}");

    // The other Vantorel: a tool's install of one more file, its chunks held back.
    const fs::path store = machine.dir / "store";
    publish(store, {{"Data/patch.MPQ", test::pattern(70'000, 5)}});
    OtherInstall other(store, root, machine.dir / "gate");
    ASSERT_TRUE(other.holding());
    const auto before = folder_files(root);
    const auto stored = folder_files(core::snapshots::store_dir());

    const std::vector<std::pair<std::string, Array>> writers = {
        {"addon_install", {"beta"}},
        {"addon_remove", {"alpha"}},
        {"addon_roll_back", {"alpha"}},
        {"addon_adopt", {"gamma"}},
        {"snapshot_restore", {id}},
        {"snapshot_import", {utf8_of(copy)}},
        {"play", {"player", "", false, false}},
        {"set_setting", {"ui_valve", true}},
    };
    for (const auto& [op, args] : writers)
        EXPECT_EQ(text_of(ok_call(api, op, args), "error"), folder_busy(root)) << op;
    ASSERT_TRUE(flag_of(ok_call(api, "addon_update_all"), "ok"));
    poll_until_done(api);
    EXPECT_EQ(api.poll().error, folder_busy(root));
    EXPECT_EQ(folder_files(root), before);
    EXPECT_EQ(folder_files(core::snapshots::store_dir()), stored);
    EXPECT_EQ(core::addons::load_state().at("alpha").version, "2.0");
    EXPECT_FALSE(core::addons::load_state().contains("beta"));

    EXPECT_EQ(other.finish(), 0);
    EXPECT_EQ(test::read_file(root / "Data/patch.MPQ"), test::pattern(70'000, 5));
    // Free again, the folder takes the writers' changes.
    ASSERT_TRUE(flag_of(ok_call(api, "snapshot_restore", {id}), "ok"));
    EXPECT_EQ(test::read_file(root / "WTF/Account/ALPHA/SavedVariables/Atlas.lua"), "Atlas = {}");
    ASSERT_TRUE(flag_of(ok_call(api, "addon_roll_back", {"alpha"}), "ok"));
    EXPECT_EQ(test::read_file(root / "Interface/AddOns/Alpha/core.lua"), "Alpha 1");
}

// Two launchers in one folder: while one's Update all holds the folder (its download stalled halfway),
// a restore or an import from either window is refused, and the settings stay as the player left them;
// the update then ends with the addon at its old version, and the restore goes ahead.
TEST(Bridge, ARestoreWaitsForTheUpdateAllThatHoldsTheFolder) {
    Machine machine;
    const fs::path www = machine.dir / "cdn/www";
    test::write_file(www / "files/alpha1.zip", addon_zip("Alpha", "1"));
    test::write_file(www / "files/alpha2.zip", addon_zip("Alpha", "2"));
    std::optional<test::FaultServer> server(std::in_place, www);
    const std::string base = server->url("/");
    test::write_file(www / "addons.json", "[" + addon_entry(www, base, "alpha", "1.0", "alpha1.zip") + "]");
    Api api(machine.options(base, server->ca_file()));
    Api other(machine.options(base, server->ca_file()));
    const fs::path root = machine.dir / "games/Vantorel";
    const fs::path saved = root / "WTF/Account/ALPHA/SavedVariables/Atlas.lua";
    test::write_file(root / "Wow.exe", "game");
    test::write_file(saved, "Atlas = {}");
    ok_call(api, "set_setting", {"install_root", root.string()});
    ok_call(other, "set_setting", {"install_root", root.string()});
    ASSERT_TRUE(flag_of(ok_call(api, "addon_install", {"alpha"}), "ok"));
    const Array snapshots = *ok_call(api, "snapshot_list").find("snapshots")->array();
    ASSERT_EQ(snapshots.size(), 1u);
    const std::string id = text_of(snapshots[0], "id");
    const fs::path copy = core::snapshots::export_settings(root, machine.dir / "copies");
    test::write_file(saved, "Atlas = {played}");

    test::write_file(www / "addons.json", "[" + addon_entry(www, base, "alpha", "2.0", "alpha2.zip") + "]");
    server->fail("/files/alpha2.zip", test::Fault{.stall_seconds = 600});
    ASSERT_TRUE(flag_of(ok_call(api, "addon_update_all"), "ok"));
    ASSERT_TRUE(server->wait_until_stalled("/files/alpha2.zip"));
    for (Api* window : {&api, &other}) {
        EXPECT_EQ(text_of(ok_call(*window, "snapshot_restore", {id}), "error"), folder_busy(root));
        EXPECT_EQ(text_of(ok_call(*window, "snapshot_import", {utf8_of(copy)}), "error"), folder_busy(root));
    }
    EXPECT_EQ(test::read_file(saved), "Atlas = {played}");

    server.reset();  // The download breaks off.
    poll_until_done(api);
    EXPECT_EQ(text_of(ok_call(api, "poll"), "phase"), "1 addon stays at its version:");
    EXPECT_EQ(test::read_file(root / "Interface/AddOns/Alpha/core.lua"), "Alpha 1");
    EXPECT_EQ(core::addons::load_state().at("alpha").version, "1.0");
    ASSERT_TRUE(flag_of(ok_call(other, "snapshot_restore", {id}), "ok"));
    EXPECT_EQ(test::read_file(saved), "Atlas = {}");
}

// ---- The launcher's self-update

TEST(Bridge, ALauncherUpdateRunsOnlyADownloadWhoseDigestMatches) {
    Machine machine;
    TempDir cdn;
    const std::string setup = test::read_file(test::program_path("setup_stub"));
    test::write_file(cdn / "www/setup.exe", setup);
    test::HttpsServer server(cdn / "www");
    Api api(machine.options(server.url("/"), server.ca_file()));
    auto window = std::make_shared<TestWindow>();
    api.set_window(window);
    auto feed = [&](const std::string& digest) {
        test::write_file(cdn / "www/launcher.json",
                         R"({"version": "9.0.0", "url": ")" + server.url("/setup.exe") + R"(", "sha256": ")" +
                             digest + R"(", "size": )" + std::to_string(setup.size()) + "}");
        return ok_call(api, "check_launcher");
    };
    const fs::path record = machine.dir / "setup.record";

    // A published digest that is not the download's: the file goes, nothing runs.
    EXPECT_TRUE(flag_of(feed(core::delivery::sha256("something else")), "available"));
    EXPECT_TRUE(flag_of(ok_call(api, "update_launcher"), "ok"));
    poll_until_done(api);
    const std::string expected = core::delivery::sha256("something else").substr(0, 12);
    const std::string actual = core::delivery::sha256(setup).substr(0, 12);
    EXPECT_EQ(api.poll().error,
              "The new launcher was not run: its download does not match the launcher feed (expected " +
                  expected + ", got " + actual +
                  "), so it may be damaged. Try again later; if it keeps failing, tell the realm.");
    EXPECT_TRUE(fs::is_empty(machine.dir / "temp"));
    EXPECT_FALSE(fs::exists(record));
    EXPECT_EQ(window->destroyed, 0);

    // A download longer than the feed's size is refused as soon as it is, and leaves nothing.
    test::write_file(cdn / "www/launcher.json", R"({"version": "9.0.0", "url": ")" +
                                                    server.url("/setup.exe") + R"(", "sha256": ")" +
                                                    core::delivery::sha256(setup) + R"(", "size": )" +
                                                    std::to_string(setup.size() / 2) + "}");
    ok_call(api, "check_launcher");
    EXPECT_TRUE(flag_of(ok_call(api, "update_launcher"), "ok"));
    poll_until_done(api);
    EXPECT_NE(api.poll().error.find("longer than the " + group_thousands(setup.size() / 2) + " bytes"),
              std::string::npos)
        << api.poll().error;
    EXPECT_TRUE(fs::is_empty(machine.dir / "temp"));
    EXPECT_FALSE(fs::exists(record));

    // An upper-case digest never matches either.
    std::string upper = core::delivery::sha256(setup);
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    feed(upper);
    ok_call(api, "update_launcher");
    poll_until_done(api);
    EXPECT_NE(api.poll().error, "");

    // A download the server does not have, or cannot send, is told as the download server's.
    const std::string base = machine.options(server.url("/"), server.ca_file()).cdn.base;
    struct Gone {
        std::string url;
        std::string error;
    };
    const Gone gone[] = {
        {server.url("/missing.exe"), "The realm's download server (" + base +
                                         ") did not send the new launcher (HTTP 404). Try again in a few "
                                         "minutes; if it keeps failing, tell the realm."},
        {"https://127.0.0.1:9/setup.exe", "The realm's download server (" + base +
                                              ") cannot be reached. Check your internet connection, then try "
                                              "again."},
    };
    for (const Gone& g : gone) {
        SCOPED_TRACE(g.url);
        test::write_file(cdn / "www/launcher.json", R"({"version": "9.0.0", "url": ")" + g.url +
                                                        R"(", "sha256": ")" + core::delivery::sha256(setup) +
                                                        R"(", "size": )" + std::to_string(setup.size()) +
                                                        "}");
        ok_call(api, "check_launcher");
        EXPECT_TRUE(flag_of(ok_call(api, "update_launcher"), "ok"));
        poll_until_done(api);
        EXPECT_EQ(api.poll().error, g.error);
        EXPECT_FALSE(fs::exists(record));
    }

    // The right digest: the setup program starts detached with exactly the four arguments, then the
    // window goes.
    feed(core::delivery::sha256(setup));
    EXPECT_TRUE(flag_of(ok_call(api, "update_launcher"), "ok"));
    EXPECT_EQ(text_of(ok_call(api, "update_launcher"), "error"), "Something is already running.");
    poll_until_done(api);
    EXPECT_EQ(api.poll().finished, "launcher");
    EXPECT_EQ(api.poll().phase, "Installing. The launcher will restart.");
    ASSERT_TRUE(wait_for([&] { return fs::exists(record); }, 60s));
    EXPECT_EQ(test::read_file(record), "/VERYSILENT\n/NORESTART\n/SUPPRESSMSGBOXES\n/relaunch=1\n");
    EXPECT_TRUE(window->wait_destroyed(60s));
}

// The window's closing cancels the job; while the launcher update waits to run the setup program, that
// cancel means no program starts, and the job ends cancelled with no phase left.
TEST(Bridge, ALauncherUpdateCancelledBeforeItsSetupRunsStartsNothing) {
    Machine machine;
    TempDir cdn;
    const std::string setup = test::read_file(test::program_path("setup_stub"));
    test::write_file(cdn / "www/setup.exe", setup);
    test::HttpsServer server(cdn / "www");
    test::write_file(cdn / "www/launcher.json", R"({"version": "9.0.0", "url": ")" +
                                                    server.url("/setup.exe") + R"(", "sha256": ")" +
                                                    core::delivery::sha256(setup) + "\"}");
    Api api(machine.options(server.url("/"), server.ca_file()));
    auto window = std::make_shared<TestWindow>();
    api.set_window(window);
    ASSERT_TRUE(flag_of(ok_call(api, "check_launcher"), "available"));
    // The cancel has to come within the launcher's wait before the setup program; a machine too loaded
    // to poll in that time gets another try.
    bool caught = false;
    for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
        ASSERT_TRUE(flag_of(ok_call(api, "update_launcher"), "ok"));
        ASSERT_TRUE(wait_for(
            [&] {
                const JobRecord j = api.poll();
                return !j.active || j.phase == "Installing. The launcher will restart.";
            },
            120s));
        api.cancel();
        poll_until_done(api);
        caught = api.poll().finished.empty();
        if (!caught) {  // the setup program ran: its record goes before the next try
            ASSERT_TRUE(wait_for([&] { return fs::exists(machine.dir / "setup.record"); }, 60s));
            fs::remove(machine.dir / "setup.record");
        }
    }
    ASSERT_TRUE(caught) << "every cancel came after the setup program had started";
    EXPECT_EQ(api.poll().error, "Cancelled.");
    EXPECT_EQ(api.poll().phase, "");
    EXPECT_FALSE(fs::exists(machine.dir / "setup.record"));
    EXPECT_TRUE(fs::is_empty(machine.dir / "temp"));
}

TEST(Bridge, NoLauncherUpdateIsOfferedWithoutANewerVersionAnAddressAndADigest) {
    Machine machine;
    TempDir cdn;
    test::HttpsServer server(cdn / "www");
    Api api(machine.options(server.url("/"), server.ca_file()));
    // Has the length and digits of a SHA-256 digest, so a feed that carries it is not turned down
    // for the digest's form. Nothing is downloaded against it.
    const std::string sha(64, 'a');
    // Each feed fails in one way: a version that is not newer, no address, no digest, no version,
    // and a document that is a list and no record.
    const std::string feeds[] = {
        R"({"version": "1.1.3", "url": "https://x/", "sha256": ")" + sha + "\"}",
        R"({"version": "2.0", "sha256": ")" + sha + "\"}",
        R"({"version": "2.0", "url": "https://x/"})",
        R"({"url": "https://x/", "sha256": ")" + sha + "\"}",
        "[1, 2]",
    };
    for (const std::string& f : feeds) {
        SCOPED_TRACE(f);
        test::write_file(cdn / "www/launcher.json", f);
        // Only the version decides whether the status offers an update; installing it needs all three.
        const bool version_newer = f.find("\"2.0\"") != std::string::npos;
        // The second and third feeds are offered here and still refused by the install call below,
        // since they lack the address or the digest.
        EXPECT_EQ(flag_of(ok_call(api, "check_launcher"), "available"), version_newer);
        EXPECT_EQ(text_of(ok_call(api, "update_launcher"), "error"), "No launcher update available.");
        // An empty kind shows that no job was started at all, not merely that one failed quickly.
        EXPECT_EQ(api.poll().kind, "");
    }
    // A program is never fetched over plain HTTP.
    test::write_file(cdn / "www/launcher.json",
                     R"({"version": "2.0", "url": "http://x/", "sha256": ")" + sha + "\"}");
    // The newer version is still reported as available; only the install is turned down, and again
    // no job is started.
    EXPECT_TRUE(flag_of(ok_call(api, "check_launcher"), "available"));
    EXPECT_FALSE(flag_of(ok_call(api, "update_launcher"), "ok"));
    EXPECT_EQ(api.poll().kind, "");
}

// What the page reads when the game's file list does not come: a server out of reach (nothing listens, a
// certificate the launcher does not trust, a stall past the time-out), one that answers with an error
// status, one that sends what cannot be read. The install job says the same; no kind shows.
TEST(Bridge, AFileListThatDoesNotComeIsSaidAsASentence) {
    Machine machine;
    TempDir cdn;
    publish(cdn / "www", {{"Wow.exe", "client"}});
    test::FaultServer faults(cdn / "www");
    test::HttpsServer plain(cdn / "www");
    const std::string nowhere = "https://127.0.0.1:9/";
    auto reach = [](const std::string& base) {
        return "The realm's download server (" + base +
               ") cannot be reached. Check your internet connection, then try again.";
    };
    const std::string later = " Try again in a few minutes; if it keeps failing, tell the realm.";
    struct Case {
        const char* name;
        std::string base;
        fs::path ca_file;
        std::optional<test::Fault> fault;
        std::string error;
    };
    const Case cases[] = {
        {"nothing listens", nowhere, {}, std::nullopt, reach(nowhere)},
        {"an untrusted certificate", plain.url("/"), {}, std::nullopt, reach(plain.url("/"))},
        {"a stall past the time-out", faults.url("/"), faults.ca_file(), test::Fault{.stall_seconds = 30},
         reach(faults.url("/"))},
        {"an error status", faults.url("/"), faults.ca_file(), test::Fault{.status = 404},
         "The realm's download server (" + faults.url("/") +
             ") did not send the game's file list (HTTP 404)." + later},
        {"bytes that are no file list", faults.url("/"), faults.ca_file(), test::Fault{.wrong_bytes = true},
         "The realm's download server (" + faults.url("/") +
             ") sent the game's file list in a form the launcher cannot read." + later},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fault) faults.fail("/manifest.json", *c.fault);
        ApiOptions options = machine.options(c.base, c.ca_file);
        options.cdn.document_timeout = 2s;
        Api api(std::move(options));
        EXPECT_EQ(text_of(ok_call(api, "refresh_manifest"), "manifest_error"), c.error);
        ASSERT_TRUE(flag_of(ok_call(api, "install", {(machine.dir / "games/Vantorel").string()}), "ok"));
        poll_until_done(api);
        EXPECT_EQ(api.poll().error, c.error);
    }
}

// A feed past the caps of every document from outside is refused before it is parsed; a good feed
// afterwards is read again.
TEST(Bridge, ALauncherFeedPastTheJsonCapsIsNotRead) {
    Machine machine;
    TempDir cdn;
    test::HttpsServer server(cdn / "www");
    Api api(machine.options(server.url("/"), server.ca_file()));
    const std::string good = R"({"version": "2.0"})";
    const std::string unreadable =
        "The realm's download server (" + server.url("/") +
        ") sent the launcher's update details in a form the launcher cannot read. Try again in a few "
        "minutes; if it keeps failing, tell the realm.";
    struct Case {
        const char* name;
        std::string feed;
        std::string error;
    };
    const Case cases[] = {
        {"a good feed", good, ""},
        {"nested too deep", "[" + std::string(64, '[') + good + std::string(64, ']') + "]", unreadable},
        {"larger than 1 MiB", good + std::string(1024 * 1024, ' '), unreadable},
        {"a good feed again", good, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(cdn / "www/launcher.json", c.feed);
        const Value status = ok_call(api, "check_launcher");
        EXPECT_EQ(text_of(status, "error"), c.error);
        EXPECT_EQ(text_of(status, "latest"), c.error.empty() ? "2.0" : "");
    }
}

TEST(Bridge, ABuildWithAPublisherKeyTakesOnlyASignedLauncherFeed) {
    Machine machine;
    TempDir cdn;
    const platform::Ed25519Keys keys = platform::ed25519_new_keys();
    auto sign = [&](const std::string& text) {
        return hex_of(platform::ed25519_sign(keys.seed, text)) + "\n";
    };
    const std::string feed =
        R"({"version": "9.0", "url": "https://x/setup.exe", "sha256": ")" + std::string(64, 'a') + "\"}";
    test::write_file(cdn / "www/launcher.json", feed);
    test::HttpsServer server(cdn / "www");
    ApiOptions options = machine.options(server.url("/"), server.ca_file());
    options.cdn.public_key = hex_of(keys.public_key);
    Api api(std::move(options));
    const std::string server_says = "The realm's download server (" + server.url("/") + ") ";
    const std::string later = " Try again in a few minutes; if it keeps failing, tell the realm.";
    const std::string unsigned_feed =
        server_says + "sent the launcher's update details that the realm has not signed." + later;

    struct Case {
        const char* name;
        std::optional<std::string> signature;  // absent: none published
        std::string error;                     // empty: the feed is taken
    };
    const Case cases[] = {
        {"no signature", std::nullopt,
         server_says + "sent the launcher's update details without the realm's signature." + later},
        {"a signature of other text", sign(feed + " "), unsigned_feed},
        {"not a signature", "zz\n", unsigned_feed},
        {"the feed's signature", sign(feed), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.signature) test::write_file(cdn / "www/launcher.json.sig", *c.signature);
        const Value status = ok_call(api, "check_launcher");
        EXPECT_EQ(text_of(status, "error"), c.error);
        EXPECT_EQ(flag_of(status, "available"), c.error.empty());
        if (!c.error.empty()) {
            EXPECT_EQ(text_of(ok_call(api, "update_launcher"), "error"), "No launcher update available.");
        }
    }
}

// With the publisher's key, each of the three documents is taken only signed by it and before its expiry;
// every refusal is the player's sentence, and nothing is installed, updated or run.
TEST(Bridge, ABuildWithAPublisherKeyTakesOnlySignedDocumentsBeforeTheyExpire) {
    Machine machine;
    TempDir cdn;
    const fs::path www = cdn / "www";
    const platform::Ed25519Keys keys = platform::ed25519_new_keys();
    const platform::Ed25519Keys other = platform::ed25519_new_keys();
    auto sign = [](const platform::Ed25519Keys& k, const std::string& text) {
        return core::delivery::signature_text(platform::ed25519_sign(k.seed, text));
    };
    auto expiring = [](const std::string& object, const char* when) {
        return "{\"expires\": \"" + std::string(when) + "\", " + object.substr(1);
    };
    auto changed = [](std::string text, const std::string& from, const std::string& to) {
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    publish(www, {{"Wow.exe", fake_wow_bytes()}});
    const std::string archive = test::make_zip({{"Alpha/Alpha.toc", "## Interface: 30300"}});
    test::write_file(www / "files/alpha.zip", archive);
    test::HttpsServer server(www);
    struct Document {
        std::string name, what, text, from, to;  // from, to: a change of one byte
    };
    const Document documents[] = {
        {"manifest.json", "the game's file list", test::read_file(www / "manifest.json"), "Vantorel",
         "Vantorem"},
        {"addons.json", "the addon list",
         R"({"addons": [{"id": "alpha", "name": "Alpha", "url": ")" + server.url("/files/alpha.zip") +
             R"(", "sha256": ")" + platform::to_hex(platform::sha256_digest(archive)) +
             R"(", "version": "1.0"}]})",
         "Alpha\"", "Alphb\""},
        {"launcher.json", "the launcher's update details",
         R"({"version": "9.0", "url": "https://x/setup.exe", "sha256": ")" + std::string(64, 'a') + "\"}",
         "9.0", "9.1"},
    };
    auto publish_all = [&] {
        for (const Document& d : documents) {
            test::write_file(www / d.name, d.text);
            test::write_file(www / (d.name + ".sig"), sign(keys, d.text));
        }
    };
    ApiOptions options = machine.options(server.url("/"), server.ca_file());
    options.cdn.public_key = hex_of(keys.public_key);
    Api api(std::move(options));
    const fs::path root = machine.dir / "games/Vantorel";
    const std::string server_says = "The realm's download server (" + server.url("/") + ") sent ";
    const std::string later = " Try again in a few minutes; if it keeps failing, tell the realm.";

    // What the player is told about each document, and that nothing came of it: "" when it was taken.
    auto refusal_of = [&](const Document& d) -> std::string {
        if (d.name == "manifest.json") {
            const std::string error = text_of(ok_call(api, "refresh_manifest"), "manifest_error");
            if (error.empty()) return error;
            ok_call(api, "install", {root.string()});
            poll_until_done(api);
            EXPECT_EQ(api.poll().error, error);
            EXPECT_FALSE(fs::exists(root / "Wow.exe"));
            return error;
        }
        if (d.name == "addons.json") {
            test::write_file(root / "Wow.exe", "game");
            ok_call(api, "set_setting", {"install_root", root.string()});
            const auto error_of = [](const Value& answer) {
                return flag_of(answer, "ok") ? std::string() : text_of(answer, "error");
            };
            const std::string error = error_of(ok_call(api, "addon_list"));
            EXPECT_EQ(error_of(ok_call(api, "addon_install", {"alpha"})), error);
            EXPECT_EQ(fs::exists(root / "Interface/AddOns/Alpha"), error.empty());
            if (error.empty()) ok_call(api, "addon_remove", {"alpha"});
            fs::remove(root / "Wow.exe");
            ok_call(api, "set_setting", {"install_root", ""});
            return error;
        }
        const Value status = ok_call(api, "check_launcher");
        const std::string error = text_of(status, "error");
        EXPECT_EQ(flag_of(status, "available"), error.empty());
        if (!error.empty()) {
            EXPECT_EQ(text_of(ok_call(api, "update_launcher"), "error"), "No launcher update available.");
        }
        return error;
    };

    for (const Document& d : documents) {
        SCOPED_TRACE(d.name);
        const std::string unsigned_text = server_says + d.what + " that the realm has not signed." + later;
        struct Case {
            const char* name;
            std::string served;
            std::optional<std::string> signature;  // absent: none published
            std::string error;                     // empty: the document is taken
        };
        const std::string expired = expiring(d.text, "2020-01-01T00:00:00Z");
        const std::string lasting = expiring(d.text, "2100-01-01T00:00:00Z");
        const Case cases[] = {
            {"no signature", d.text, std::nullopt,
             server_says + d.what + " without the realm's signature." + later},
            {"not a signature", d.text, "zz\n", unsigned_text},
            {"another key's signature", d.text, sign(other, d.text), unsigned_text},
            {"a changed byte", changed(d.text, d.from, d.to), sign(keys, d.text), unsigned_text},
            {"signed, and expired", expired, sign(keys, expired), std::string(core::delivery::EXPIRED)},
            {"signed, expiring later", lasting, sign(keys, lasting), ""},
            {"signed", d.text, sign(keys, d.text), ""},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            publish_all();
            test::write_file(www / d.name, c.served);
            if (c.signature)
                test::write_file(www / (d.name + ".sig"), *c.signature);
            else
                fs::remove(www / (d.name + ".sig"));
            EXPECT_EQ(refusal_of(d), c.error);
        }
    }
}

// A mirror whose document is not signed is set aside like one whose document is broken.
TEST(Bridge, ADocumentWithoutTheRealmsSignatureComesFromTheNextBase) {
    Machine machine;
    TempDir cdn;
    TempDir forged;
    const platform::Ed25519Keys keys = platform::ed25519_new_keys();
    const core::delivery::Manifest manifest = publish(cdn / "www", {{"Wow.exe", fake_wow_bytes()}});
    const std::string text = test::read_file(cdn / "www/manifest.json");
    test::write_file(cdn / "www/manifest.json.sig",
                     core::delivery::signature_text(platform::ed25519_sign(keys.seed, text)));
    // The first base serves the same manifest signed by another key.
    test::write_file(forged / "www/manifest.json", text);
    test::write_file(forged / "www/manifest.json.sig", core::delivery::signature_text(platform::ed25519_sign(
                                                           platform::ed25519_new_keys().seed, text)));
    test::HttpsServer good(cdn / "www");
    test::HttpsServer bad(forged / "www");
    test::write_file(machine.dir / "anchors.pem",
                     test::read_file(good.ca_file()) + test::read_file(bad.ca_file()));
    ApiOptions options = machine.options(bad.url("/"), machine.dir / "anchors.pem");
    options.cdn.mirrors = {good.url("/")};
    options.cdn.public_key = hex_of(keys.public_key);
    Api api(std::move(options));
    EXPECT_EQ(text_of(ok_call(api, "refresh_manifest"), "manifest_error"), "");
    const fs::path root = machine.dir / "games/Vantorel";
    ASSERT_TRUE(flag_of(ok_call(api, "install", {root.string()}), "ok"));
    poll_until_done(api);
    EXPECT_EQ(api.poll().finished, "install") << api.poll().error;
    EXPECT_EQ(core::delivery::file_sha256(root / "Wow.exe"), manifest.files[0].sha256);
}

// ---- The page is untrusted

TEST(Bridge, RefusesCallsThatDoNotFitTheOperation) {
    Machine machine;
    Api api(machine.options("https://127.0.0.1:9/", {}));
    struct Case {
        const char* op;
        Array args;
        std::string error;
    };
    const Case cases[] = {
        {"format_disk", {}, "There is no operation called \"format_disk\"."},
        {"poll", {1}, "poll takes no arguments, not 1."},
        {"install", {"/x", true, 3}, "install takes at most 2 arguments, not 3."},
        {"install", {5}, "install: path must be text, not a number."},
        {"install", {"/x", "yes"}, "install: desktop_shortcut must be true or false, not text."},
        {"set_ui_valve", {}, "set_ui_valve needs its argument on."},
        {"set_setting", {"remember"}, "set_setting needs its argument value."},
        {"play", {Object{}}, "play: account must be text, not a record."},
        {"minimize", {}, std::string(texts::UNFORESEEN_CALL)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        const Api::Answer a = api.call(c.op, c.args);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.error, c.error);
    }
    // A path given as null counts as empty.
    EXPECT_EQ(text_of(ok_call(api, "inspect", {nullptr}), "note"), "That folder does not exist.");
}

TEST(Bridge, SetSettingStoresOnlyValuesOfTheSettingsOwnType) {
    Machine machine;
    Api api(machine.options("https://127.0.0.1:9/", {}));
    core::settings::creds::remember("old");
    struct Case {
        const char* key;
        Value value;
        std::string error;  // empty: stored
    };
    const Case cases[] = {
        {"account", "player", ""},
        {"account", 5, "account takes text."},
        {"close_on_play", false, ""},
        {"close_on_play", "false", "close_on_play takes true or false."},
        {"desktop_shortcut", 0, "desktop_shortcut takes true or false."},
        {"addons", Array{"Atlas"}, ""},
        {"addons", Array{1}, "addons takes a list of names."},
        {"install_root", "relative/folder", "install_root takes a full path."},
        {"install_root", (machine.dir / "games").string(), ""},
        {"ui_valve_owned", Object{}, "unknown setting"},
        {"no_such_setting", 1, "unknown setting"},
        {"remember", false, ""},
        {"snapshot_limit_mb", 200, ""},
        {"snapshot_limit_mb", 0, "snapshot_limit_mb takes a whole number above zero."},
        {"snapshot_limit_mb", "500", "snapshot_limit_mb takes a whole number above zero."},
        {"download_limit", 2 * 1024 * 1024, ""},
        {"download_limit", -1, "download_limit takes a whole number of bytes per second (0 for no limit)."},
        {"download_limit", "2MB",
         "download_limit takes a whole number of bytes per second (0 for no limit)."},
        {"proxy", "http://127.0.0.1:3128", ""},
        {"proxy", 3128, "proxy takes text."},
        {"proxy", "http://proxy",
         std::string("The proxy address has no port. Give the proxy as http://HOST:PORT") +
             (platform::socks_proxy_supported() ? " or socks5://HOST:PORT." : ".")},
        {"proxy", "", ""},
        // The Wine program is never a program of the page's choosing: only a Wine found there.
        {"wine", "wine", "wine takes a full path."},
        {"wine", (machine.dir / "sh").string(),
         (machine.dir / "sh").string() +
             " is not a Wine program. Choose the wine program itself (for example /usr/bin/wine)."},
        {"wine", "", ""},
        {"wine_prefix", "prefix", "wine_prefix takes a full path."},
        {"wine_prefix", (machine.dir / "prefix").string(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + vtl::dump_json(c.value));
        const Value r = ok_call(api, "set_setting", {c.key, c.value});
        EXPECT_EQ(flag_of(r, "ok"), c.error.empty());
        if (c.error.empty()) {
            EXPECT_EQ(*core::settings::setting(core::settings::load(), c.key), c.value);
        } else {
            EXPECT_EQ(text_of(r, "error"), c.error);
        }
    }
    EXPECT_FALSE(core::settings::creds::have());  // remember set to false forgot the password
    EXPECT_EQ(core::settings::setting_text(core::settings::load().account), "player");
}

TEST(Bridge, NeedsElevationAnswerKeepsTheFolderAndStartsNothing) {
    Machine machine;
    ApiOptions options = machine.options("https://127.0.0.1:9/", {});
    // Both answers about the machine are fixed, so the result does not depend on the account the
    // tests run under; an administrator could write to the folder and would never get this answer.
    options.machine.writable = [](const std::string&) { return false; };
    options.machine.is_admin = [] { return false; };
    Api api(std::move(options));
    const std::string root = (machine.dir / "protected/Vantorel").string();
    // The path arrives with spaces and quotation marks around it, as one pasted by a player might.
    // The answer and the stored setting must both hold it without them.
    const Value r = ok_call(api, "install", {"  \"" + root + "\" ", false});
    EXPECT_EQ(r, Value(Object{{"ok", false}, {"need_elevate", true}, {"path", root}}));
    EXPECT_EQ(api.poll().kind, "");
    // The folder and the shortcut choice are saved although no job started, so they are not lost
    // when the install has to wait for elevation.
    EXPECT_EQ(core::settings::setting_text(core::settings::load().install_root), root);
    EXPECT_EQ(core::settings::load().desktop_shortcut, Value(false));
    EXPECT_FALSE(fs::exists(root));
    if (!test::WINDOWS_BUILD) {
        EXPECT_EQ(ok_call(api, "elevate"), Value(false));  // Linux has no elevation request
    }
}

// A folder that the launcher would one day delete from is checked before it is saved anywhere, also on the
// way to an elevated restart: the home folder gets the game in a folder of its own, and what can never be
// a game folder is refused with a sentence, nothing saved and no job started.
TEST(Bridge, AFolderThatCanNeverBeAGameFolderIsRefusedBeforeAnythingIsSaved) {
    Machine machine;
    ApiOptions options = machine.options("https://127.0.0.1:9/", {});
    options.machine.writable = [](const std::string&) { return false; };
    options.machine.is_admin = [] { return false; };
    Api api(std::move(options));
    const std::string home = machine.dir.home().string();
    test::write_file(machine.dir.home() / "Wow.exe", "a client in the home folder");
    const std::string up = (machine.dir / "games/Vantorel/..").string();
    struct Case {
        const char* op;
        vtl::Array args;
        std::string error;
    };
    const Case cases[] = {
        {"install",
         {up, false},
         up + " holds \".\" or \"..\", so it is not clear which folder it names. Choose the folder again."},
        {"adopt",
         {home, false},
         home + " is one of your own or the system's folders, so it is never a game folder. Choose a folder "
                "inside it."},
        {"set_setting",
         {"install_root", home},
         home + " is one of your own or the system's folders, so it is never a game folder. Choose a folder "
                "inside it."},
        {"set_setting",
         {"install_root", up},
         up + " holds \".\" or \"..\", so it is not clear which folder it names. Choose the folder again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        const Value r = ok_call(api, c.op, c.args);
        EXPECT_FALSE(flag_of(r, "ok"));
        EXPECT_EQ(text_of(r, "error"), c.error);
        EXPECT_EQ(core::settings::setting_text(core::settings::load().install_root), "");
        EXPECT_EQ(api.poll().kind, "");
    }
    EXPECT_FALSE(flag_of(ok_call(api, "validate", {up}), "ok"));
    // The home folder itself is not refused as a choice: the game goes into Vantorel inside it.
    const std::string inside = (machine.dir.home() / "Vantorel").string();
    EXPECT_EQ(ok_call(api, "install", {home, false}),
              Value(Object{{"ok", false}, {"need_elevate", true}, {"path", inside}}));
    EXPECT_EQ(core::settings::setting_text(core::settings::load().install_root), inside);
}

TEST(Bridge, BrowseAndLocateAnswerTheChosenFolder) {
    Machine machine;
    Api api(machine.options("https://127.0.0.1:9/", {}));
    auto window = std::make_shared<TestWindow>();
    api.set_window(window);
    const fs::path games = machine.dir / "games";
    fs::create_directories(games / "VANTOREL/Data");
    // Used up in this order by three browse calls and two locate calls; the empty ones are
    // cancelled dialogs.
    window->answers = {
        {games.string()}, {(games / "VANTOREL").string()}, {}, {(games / "VANTOREL").string()}, {}};
    // A chosen parent folder gets "Vantorel" appended. The next call picks a folder that already
    // has that name in other letters, and it is taken as it is, so no second level is added.
    EXPECT_EQ(ok_call(api, "browse"), Value((games / "Vantorel").string()));
    EXPECT_EQ(ok_call(api, "browse"), Value((games / "VANTOREL").string()));
    EXPECT_EQ(ok_call(api, "browse"), Value(""));
    const Value found = ok_call(api, "locate");
    EXPECT_TRUE(flag_of(found, "usable"));
    EXPECT_EQ(text_of(found, "note"),
              "Found a Data folder but no Wow.exe. What is there will be kept and the rest downloaded.");
    // A cancelled locate answers an empty path and nothing else, with no verdict on a folder.
    EXPECT_EQ(ok_call(api, "locate"), Value(Object{{"path", ""}}));
    // adopt takes its folder as an argument and opens no dialog. `games` itself holds neither file
    // nor folder of a client; those are one level down and are not searched for.
    EXPECT_EQ(text_of(ok_call(api, "adopt", {games.string()}), "error"),
              "No World of Warcraft client there - no Wow.exe and no Data folder. Pick the folder that "
              "contains them.");
}

// ---- Addons

// The addon commands answer on the calling thread, from a catalogue and archives on nginx at 127.0.0.1.
TEST(Bridge, UpdateAllUpdatesWhatItCanAndRollBackGivesThePreviousVersionBack) {
    Machine machine;
    const fs::path www = machine.dir / "cdn/www";
    const auto zip = [](const std::string& folder, const std::string& version) {
        return test::make_zip(
            {{folder + "/" + folder + ".toc", "## Interface: 30300\n## Version: " + version},
             {folder + "/core.lua", folder + " " + version}});
    };
    const std::map<std::string, std::string> archives = {{"alpha1.zip", zip("Alpha", "1")},
                                                         {"alpha2.zip", zip("Alpha", "2")},
                                                         {"beta1.zip", zip("Beta", "1")}};
    for (const auto& [file, bytes] : archives) test::write_file(www / "files" / file, bytes);
    test::HttpsServer server(www);
    const auto entry = [&](const std::string& id, const std::string& version, const std::string& file) {
        const auto found = archives.find(file);
        const std::string sha = platform::to_hex(
            platform::sha256_digest(found == archives.end() ? std::string("gone") : found->second));
        return R"({"id": ")" + id + R"(", "url": ")" + server.url("/files/" + file) + R"(", "sha256": ")" +
               sha + R"(", "version": ")" + version + R"("})";
    };
    const auto publish = [&](const std::string& alpha, const std::string& beta) {
        test::write_file(www / "addons.json", "[" + alpha + ", " + beta + "]");
    };
    publish(entry("alpha", "1.0", "alpha1.zip"), entry("beta", "1.0", "beta1.zip"));
    Api api(machine.options(server.url("/"), server.ca_file()));
    const fs::path root = machine.dir / "games/Vantorel";
    const fs::path addons = root / "Interface/AddOns";
    EXPECT_EQ(text_of(ok_call(api, "addon_update_all"), "error"), "Install the game first.");
    test::write_file(root / "Wow.exe", "game");
    ok_call(api, "set_setting", {"install_root", root.string()});
    ASSERT_TRUE(flag_of(ok_call(api, "addon_install", {"alpha"}), "ok"));
    ASSERT_TRUE(flag_of(ok_call(api, "addon_install", {"beta"}), "ok"));

    // The second catalogue: a new alpha, and a beta whose archive is gone from the CDN.
    publish(entry("alpha", "2.0", "alpha2.zip"), entry("beta", "2.0", "beta2.zip"));
    ASSERT_TRUE(flag_of(ok_call(api, "addon_update_all"), "ok"));
    poll_until_done(api);
    const Value job = ok_call(api, "poll");
    EXPECT_EQ(text_of(job, "finished"), "addons");
    EXPECT_EQ(text_of(job, "phase"), "Updated: alpha 2.0. 1 addon stays at its version:");
    EXPECT_EQ(text_of(job, "detail").rfind("beta", 0), 0u) << text_of(job, "detail");
    EXPECT_EQ(test::read_file(addons / "Alpha/core.lua"), "Alpha 2");
    EXPECT_EQ(test::read_file(addons / "Beta/core.lua"), "Beta 1");
    EXPECT_EQ(core::addons::load_state().at("alpha").version, "2.0");
    EXPECT_EQ(core::addons::load_state().at("beta").version, "1.0");

    const Value list = ok_call(api, "addon_list");
    const Array& rows = *list.find("addons")->array();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(text_of(rows[0], "previous_version"), "1.0");
    EXPECT_FALSE(rows[1].find("previous_version"));

    ASSERT_TRUE(flag_of(ok_call(api, "addon_roll_back", {"alpha"}), "ok"));
    EXPECT_EQ(test::read_file(addons / "Alpha/core.lua"), "Alpha 1");
    EXPECT_EQ(test::read_file(addons / "Alpha/Alpha.toc"), "## Interface: 30300\n## Version: 1");
    EXPECT_EQ(core::addons::load_state().at("alpha").version, "1.0");
    EXPECT_EQ(text_of(ok_call(api, "addon_roll_back", {"beta"}), "error"),
              "beta: no earlier version is kept, so it cannot be rolled back.");
    EXPECT_EQ(api.call("addon_roll_back", {}).error, "addon_roll_back needs its argument addon_id.");
}

TEST(Bridge, AnAddonInstallsWhatItRequiresFirstAndWhatIsRequiredStaysWhileNeeded) {
    Machine machine;
    const fs::path www = machine.dir / "cdn/www";
    std::string list;
    for (const std::string folder : {"Alpha", "Lib"}) {
        const std::string zip = test::make_zip({{folder + "/" + folder + ".toc", "## Interface: 30300"}});
        test::write_file(www / "files" / (folder + ".zip"), zip);
        list += std::string(list.empty() ? "" : ", ") + R"({"id": ")" + ascii_lower(folder) +
                R"(", "url": "URL)" + folder + R"(.zip", "sha256": ")" +
                platform::to_hex(platform::sha256_digest(zip)) + R"(")" +
                (folder == "Alpha" ? R"(, "requires": ["lib"]})" : "}");
    }
    test::HttpsServer server(www);
    for (std::size_t at; (at = list.find("URL")) != std::string::npos;)
        list.replace(at, 3, server.url("/files/"));
    test::write_file(www / "addons.json", "[" + list + "]");
    Api api(machine.options(server.url("/"), server.ca_file()));
    const fs::path root = machine.dir / "games/Vantorel";
    test::write_file(root / "Wow.exe", "game");
    ok_call(api, "set_setting", {"install_root", root.string()});

    const Value installed = ok_call(api, "addon_install", {"alpha"});
    EXPECT_EQ(*installed.find("installed")->find("required"), Value(Array{"lib"}))
        << vtl::dump_json(installed);
    EXPECT_TRUE(fs::exists(root / "Interface/AddOns/Lib/Lib.toc"));
    EXPECT_TRUE(fs::exists(root / "Interface/AddOns/Alpha/Alpha.toc"));
    EXPECT_EQ(text_of(ok_call(api, "addon_remove", {"lib"}), "error"),
              "lib is needed by alpha, so it is not removed. Remove that addon first.");
    EXPECT_TRUE(fs::exists(root / "Interface/AddOns/Lib/Lib.toc"));
    EXPECT_TRUE(flag_of(ok_call(api, "addon_remove", {"alpha"}), "ok"));
    EXPECT_TRUE(flag_of(ok_call(api, "addon_remove", {"lib"}), "ok"));
    EXPECT_FALSE(fs::exists(root / "Interface/AddOns/Lib"));
}

TEST(Bridge, FoldersNotFromTheCatalogueAreListedUntouchedAndOneItNamesCanBeAdopted) {
    Machine machine;
    const fs::path www = machine.dir / "cdn/www";
    const std::string zip = test::make_zip({{"Alpha/Alpha.toc", "## Interface: 30300\n## Version: 2"}});
    test::write_file(www / "files/alpha.zip", zip);
    test::HttpsServer server(www);
    test::write_file(www / "addons.json", R"([{"id": "alpha", "url": ")" + server.url("/files/alpha.zip") +
                                              R"(", "sha256": ")" +
                                              platform::to_hex(platform::sha256_digest(zip)) +
                                              R"(", "version": "2.0", "folders": ["Alpha"]}])");
    Api api(machine.options(server.url("/"), server.ca_file()));
    const fs::path root = machine.dir / "games/Vantorel";
    const fs::path addons = root / "Interface/AddOns";
    test::write_file(root / "Wow.exe", "game");
    test::write_file(addons / "Alpha/Alpha.toc", "## Interface: 30300\n## Version: mine");
    test::write_file(addons / "Alpha/mine.lua", "the player's own");
    test::write_file(addons / "Loose/Loose.toc", "## Interface: 30300");
    test::write_file(addons / "Blizzard_AuctionUI/x.lua", "game");
    ok_call(api, "set_setting", {"install_root", root.string()});

    const Value listed = ok_call(api, "addon_list");
    EXPECT_EQ(*listed.find("unrecorded"), Value(Array{Object{{"folder", "Alpha"}, {"adoptable", "alpha"}},
                                                      Object{{"folder", "Loose"}, {"adoptable", ""}}}));
    EXPECT_EQ(text_of(ok_call(api, "addon_adopt", {"loose"}), "error"),
              "That addon is not in the catalogue.");

    ASSERT_TRUE(flag_of(ok_call(api, "addon_adopt", {"alpha"}), "ok"));
    EXPECT_EQ(test::read_file(addons / "Alpha/Alpha.toc"), "## Interface: 30300\n## Version: 2");
    EXPECT_FALSE(fs::exists(addons / "Alpha/mine.lua"));
    EXPECT_EQ(*ok_call(api, "addon_list").find("unrecorded"),
              Value(Array{Object{{"folder", "Loose"}, {"adoptable", ""}}}));
    ASSERT_TRUE(flag_of(ok_call(api, "addon_roll_back", {"alpha"}), "ok"));
    EXPECT_EQ(test::read_file(addons / "Alpha/mine.lua"), "the player's own");
    EXPECT_EQ(test::read_file(addons / "Alpha/Alpha.toc"), "## Interface: 30300\n## Version: mine");
    EXPECT_EQ(test::read_file(addons / "Loose/Loose.toc"), "## Interface: 30300");
}

TEST(Bridge, AddonCommandsListInstallAndRemoveFromTheCatalogue) {
    Machine machine;
    const fs::path www = machine.dir / "cdn/www";
    const std::string archive =
        test::make_zip({{"Alpha/Alpha.toc", "## Interface: 30300"}, {"Alpha/a.lua", "a"}, {"README", "r"}});
    test::write_file(www / "files/alpha.zip", archive);
    test::HttpsServer server(www);
    const std::string digest = platform::to_hex(platform::sha256_digest(archive));
    const auto entry = [&](const std::string& id, const std::string& file, const std::string& sha) {
        return R"({"id": ")" + id + R"(", "url": ")" + server.url("/files/" + file) + R"(", "sha256": ")" +
               sha + R"(", "version": "1.0", "author": "someone"})";
    };
    test::write_file(www / "addons.json", "{\"addons\": [" + entry("alpha", "alpha.zip", digest) + ", " +
                                              entry("bent", "alpha.zip", std::string(64, 'a')) + ", " +
                                              entry("Vantorel_Core", "missing.zip", digest) + ", " +
                                              entry("gone", "gone.zip", digest) + "]}");
    Api api(machine.options(server.url("/"), server.ca_file()));
    const fs::path root = machine.dir / "games/Vantorel";
    const fs::path addons = root / "Interface/AddOns";

    // Without a game: nothing is fetched, nothing is written.
    const Value no_game = Object{{"ok", false}, {"error", "Install the game first."}};
    EXPECT_EQ(ok_call(api, "addon_list"),
              Value(Object{{"ok", false}, {"error", "Install the game first."}, {"addons", Array{}}}));
    EXPECT_EQ(ok_call(api, "addon_install", {"alpha"}), no_game);
    EXPECT_EQ(ok_call(api, "addon_remove", {"alpha"}), no_game);
    EXPECT_EQ(ok_call(api, "open_addons_folder"), Value(false));
    EXPECT_EQ(api.call("addon_install", {}).error, "addon_install needs its argument addon_id.");
    EXPECT_EQ(api.call("addon_remove", {true}).error,
              "addon_remove: addon_id must be text, not true or false.");

    test::write_file(root / "Wow.exe", "game");
    ok_call(api, "set_setting", {"install_root", root.string()});
    EXPECT_EQ(ok_call(api, "open_addons_folder"), Value(false));  // No AddOns folder yet.
    const auto listed = [&](std::size_t i) {
        const Value list = ok_call(api, "addon_list");
        EXPECT_TRUE(flag_of(list, "ok")) << vtl::dump_json(list);
        const Array* rows = list.find("addons") ? list.find("addons")->array() : nullptr;
        return rows && rows->size() == 4 ? (*rows)[i] : Value();
    };
    EXPECT_EQ(text_of(listed(0), "author"), "someone");  // Passed through as published.
    EXPECT_FALSE(flag_of(listed(0), "installed"));

    EXPECT_EQ(ok_call(api, "addon_install", {"zeta"}),
              Value(Object{{"ok", false}, {"error", "That addon is not in the catalogue."}}));
    EXPECT_EQ(
        ok_call(api, "addon_install", {"alpha"}),
        Value(Object{{"ok", true},
                     {"installed", Object{{"id", "alpha"}, {"folders", Array{"Alpha"}}, {"files", 2}}}}));
    EXPECT_EQ(test::read_file(addons / "Alpha/a.lua"), "a");
    EXPECT_TRUE(flag_of(listed(0), "installed"));
    EXPECT_EQ(text_of(listed(0), "installed_version"), "1.0");
    EXPECT_FALSE(flag_of(listed(0), "update"));

    // Failures answer the addon's sentence as it stands; the first-party name is refused before any
    // request (its archive address does not exist, so a download would have failed differently).
    EXPECT_EQ(text_of(ok_call(api, "addon_install", {"bent"}), "error"),
              "bent was not installed: its download does not match the catalogue (expected "
              "aaaaaaaaaaaa, got " +
                  digest.substr(0, 12) +
                  "), so it may be damaged. Try again later; if it keeps failing, tell the realm.");
    EXPECT_EQ(text_of(ok_call(api, "addon_install", {"Vantorel_Core"}), "error"),
              "Vantorel_Core: Vantorel_Core is the name of one of the realm's own addons, which "
              "come only with the game's files, so it is not installed from the catalogue.");
    EXPECT_FALSE(fs::exists(addons / "Vantorel_Core"));
    EXPECT_EQ(text_of(ok_call(api, "addon_install", {"gone"}), "error"),
              "gone was not installed: the realm's download server did not send it (HTTP 404). Try again "
              "later; if it keeps failing, tell the realm.");

    if (!test::WINDOWS_BUILD) {  // Windows would open a file manager window.
        EXPECT_EQ(ok_call(api, "open_addons_folder"), Value(true));
    }
    EXPECT_EQ(ok_call(api, "addon_remove", {"alpha"}), Value(Object{{"ok", true}}));
    EXPECT_FALSE(fs::exists(addons / "Alpha"));
    EXPECT_FALSE(flag_of(listed(0), "installed"));
    EXPECT_EQ(ok_call(api, "addon_remove", {"alpha"}), Value(Object{{"ok", true}}));  // Not installed: fine.
}

// ---- Texts for the player

TEST(BridgeText, SizesAndVersions) {
    struct Size {
        std::uint64_t bytes;
        const char* text;
    };
    const Size sizes[] = {{0, "0 B"},
                          {1023, "1023 B"},
                          {1024, "1.0 KB"},
                          {1536, "1.5 KB"},
                          {1'048'575, "1024.0 KB"},
                          {39'000'000'000, "36.3 GB"},
                          {1ull << 40, "1.0 TB"},
                          {1ull << 50, "1024.0 TB"}};
    for (const Size& s : sizes) EXPECT_EQ(texts::fmt(s.bytes), s.text) << s.bytes;

    struct Version {
        const char* candidate;
        const char* current;
        bool newer;
    };
    const Version versions[] = {{"1.0.10", "1.0.9", true}, {"r1.2", "1.1.3", true},
                                {"1.2", "1.10", false},    {"1.1.3.0", "1.1.3", false},
                                {"1.1.3", "1.1.3", false}, {"1..2", "1.0", false},
                                {"", "1.0", false},        {"2.0.12", "2.0.3", true}};
    for (const Version& v : versions)
        EXPECT_EQ(core::delivery::newer(v.candidate, v.current), v.newer) << v.candidate;

    EXPECT_EQ(group_thousands(1201), "1,201");
    EXPECT_EQ(group_thousands(12345), "12,345");
    EXPECT_EQ(group_thousands(999), "999");
    EXPECT_EQ(texts::space_needed(std::nullopt), 39'780'000'000u);
    EXPECT_EQ(core::machine::clean_path("  \"D:\\Games\" "), "D:\\Games");
}

TEST(BridgeText, NotesOfTheValveAndTheGuards) {
    core::guards::ValveReport on;
    on.on = true;
    on.shipped = {"VantorelUI"};
    on.changed = {"a"};
    EXPECT_EQ(texts::valve_note(on),
              "The Vantorel UI is switched off for every character (1 character updated).");
    on.changed.clear();
    EXPECT_EQ(texts::valve_note(on), "The Vantorel UI is switched off for every character.");
    on.shipped.clear();
    EXPECT_EQ(texts::valve_note(on),
              "This client ships no Vantorel UI addons, so there is nothing to switch off.");
    EXPECT_EQ(texts::valve_failure(on), "");
    // An archive that cannot be read never means that nothing is shipped.
    on.errors = {"patch-V01.MPQ: not an MPQ archive (no MPQ header at offset 0)", "other"};
    EXPECT_EQ(texts::valve_note(on), "");
    EXPECT_EQ(
        texts::valve_failure(on),
        "The Vantorel UI switch did not fully apply: patch-V01.MPQ: not an MPQ archive (no MPQ header at "
        "offset 0); other. Run Repair, then try again.");
    core::guards::ValveReport off;
    off.changed = {"a", "b", "c"};
    EXPECT_EQ(
        texts::valve_note(off),
        "The Vantorel UI is back on (3 characters updated). Addons you switched off yourself stay off.");
    EXPECT_EQ(texts::valve_note({}), "");

    core::guards::GuardReport guards;
    EXPECT_EQ(texts::ui_note(guards), "");
    guards.purge.removed = {"VantorelUI", "VantorelMap"};
    guards.errors = {"first problem"};
    guards.valve.errors = {"second problem"};
    EXPECT_EQ(
        texts::ui_note(guards),
        "Removed an old loose copy of VantorelUI, VantorelMap so the shipped UI is used. The Vantorel UI "
        "could not be fully checked: first problem; second problem.");
}

}  // namespace
}  // namespace vtl::app
