// The launcher as a player gets it: the program alone in an empty folder shows the page it carries;
// installed by the build's own install rules, it installs the game and puts a copy of itself with its
// icon into the game folder; that copy, started from there as the shortcuts start it, opens its window
// with the images it carries.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "app/api.h"
#include "base/json.h"
#include "base/text.h"
#include "core/delivery/manifest.h"
#include "core/settings/config.h"
#include "main/user_world.h"
#include "platform/env.h"
#include "platform/run.h"
#include "support/child_process.h"
#include "support/content.h"
#include "support/eventually.h"
#include "support/https_server.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

namespace vtl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Stands in for the page's script: tells which images reached the page, then closes the window.
constexpr const char* REPORTER = R"JS((async function () {
  const v = window.vantorel;
  const kind = function (selector) { return document.querySelector(selector).src.split(';')[0]; };
  const seen = {emblem: kind('img.emblem'), wordmark: kind('img.wordmark'), title: document.title};
  await v.call('set_setting', ['account', JSON.stringify(seen)]);
  await v.call('close', []);
})();
)JS";

// What the copy's page reported; absent until it has.
std::optional<vtl::Value> _report() {
    const std::string text = core::settings::setting_text(core::settings::load().account);
    if (text.empty()) return std::nullopt;
    return vtl::parse_json(text);
}

std::string _text(const vtl::Value& record, std::string_view name) {
    const vtl::Value* value = record.find(name);
    return value && value->text() ? *value->text() : "<not text>";
}

// Runs one bridge operation and waits for the job it starts to end; the job's last record.
vtl::Value _run_job(app::Api& api, std::string_view op, const vtl::Array& args) {
    const app::Api::Answer started = api.call(op, args);
    EXPECT_TRUE(started.ok) << started.error;
    vtl::Value job;
    EXPECT_TRUE(test::eventually(
        [&] {
            job = api.call("poll", {}).value;
            const vtl::Value* active = job.find("active");
            return active && !vtl::truthy(*active);
        },
        300s, 20ms));
    return job;
}

TEST(InstalledLayout, TheProgramAloneInAnEmptyFolderShowsThePageItCarries) {
    if (const auto missing = test::display_missing()) GTEST_SKIP() << *missing;
    if (test::find_program("xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
    test::UserWorld world;
    const fs::path alone = world.path("Downloads") / "Vantorel";
    fs::create_directories(alone.parent_path());
    fs::copy_file(test::program_path("vantorel"), alone);

    test::Xvfb display;
    const fs::path log = world.path("alone.log");
    test::ChildProcess launcher({alone.string()}, log);
    ASSERT_TRUE(test::eventually([&] { return display.has_window("Vantorel"); }, 120s, 100ms))
        << test::read_file(log);
    // The real page with its images: the many colours of the emblem, the wordmark and the page's
    // gradients. Kept for a human to see.
    const fs::path shot = fs::path(VTL_BIN_DIR) / ".." / "test-artifacts" / "alone.png";
    fs::create_directories(shot.parent_path());
    test::Xvfb::Shot facts;
    ASSERT_TRUE(test::eventually(
        [&] {
            facts = display.screenshot(shot, "#060a12");
            return facts.colours > 200;
        },
        120s, 500ms))
        << facts.colours << " colours\n"
        << test::read_file(log);
    // Its close button, at the right end of the page's header (the window stands centred on the
    // 1280x800 screen at +120+70), goes through the bridge. Pressed until the page's script has taken
    // it: the script may still be starting when the picture is complete.
    EXPECT_TRUE(test::eventually(
        [&] {
            test::run_command({"xdotool", "mousemove", "1131", "102", "click", "1"});
            return launcher.wait(2s) == 0;
        },
        120s, 100ms))
        << test::read_file(log);
}

TEST(InstalledLayout, TheLaunchersCopyInTheGameFolderCarriesItsPageAndOpensWithIt) {
    if (const auto missing = test::display_missing()) GTEST_SKIP() << *missing;
    const fs::path cmake = test::find_program("cmake");
    if (cmake.empty()) GTEST_SKIP() << "cmake is not installed";
    test::UserWorld world;

    // The build's install rules put the program, brand/ and vantorel/app/web/ in one folder.
    const fs::path prefix = world.path("setup");
    test::run_command({cmake.string(), "--install", fs::path(VTL_BIN_DIR).parent_path().string(), "--prefix",
                       prefix.string()},
                      world.path("install.log"), 300s);
    const fs::path installed = prefix / "lib" / "vantorel";
    for (const char* file :
         {"Vantorel", "brand/vantorel.ico", "brand/ui/emblem-ui.png", "brand/ui/wordmark-ui.png",
          "vantorel/app/web/index.html", "vantorel/app/web/app.css", "vantorel/app/web/app.js"})
        ASSERT_TRUE(fs::is_regular_file(installed / file)) << file;

    // That launcher installs the game from the store, as its own bridge would.
    const fs::path store = world.path("cdn");
    const test::Files client = {{"Wow.exe", "MZ client"}, {"Data/common.MPQ", test::pattern(100'000, 3)}};
    const core::delivery::Manifest manifest = test::publish(store, client, 64 * 1024);
    test::write_file(store / "manifest.json", core::delivery::to_json(manifest));
    test::HttpsServer server(store);
    const fs::path game = world.game();
    {
        app::ApiOptions options;
        options.cdn.base = server.url("/");
        options.manifest_url = server.url("/manifest.json");
        options.launcher_url = server.url("/launcher.json");
        options.cdn.ca_file = server.ca_file();
        options.self_exe = installed / "Vantorel";
        options.resource_dir = installed;
        options.temp_dir = world.path("tmp");
        app::Api api(options);
        const vtl::Value job = _run_job(api, "install", {utf8_of(game), false});
        ASSERT_EQ(_text(job, "error"), "") << vtl::dump_json(job);
    }
    // The copy and the icon its shortcuts name; the page and the art stay inside the program.
    const fs::path copy = game / "Vantorel.exe";
    EXPECT_EQ(test::read_file(copy), test::read_file(installed / "Vantorel"));
    EXPECT_EQ(test::read_file(game / "brand/vantorel.ico"),
              test::read_file(installed / "brand/vantorel.ico"));
    EXPECT_FALSE(fs::exists(game / "brand/ui"));
    EXPECT_FALSE(fs::exists(game / "vantorel"));

    // The copy, started where the shortcuts start it, with a page that reports what it sees instead of
    // showing the launcher: the images it carries reach the page.
    const fs::path reporter = world.path("reporter");
    test::write_file(reporter / "index.html", test::read_file(installed / "vantorel/app/web/index.html"));
    test::write_file(reporter / "app.css", test::read_file(installed / "vantorel/app/web/app.css"));
    test::write_file(reporter / "app.js", REPORTER);
    test::ScopedEnv page("VANTOREL_WEB_DIR", reporter.string());
    test::Xvfb display;
    const fs::path log = world.path("copy.log");
    test::ChildProcess launcher({copy.string()}, log);
    ASSERT_TRUE(test::eventually([] { return _report().has_value(); }, 120s, 100ms)) << test::read_file(log);
    const vtl::Value report = *_report();
    EXPECT_EQ(_text(report, "emblem"), "data:image/png") << vtl::dump_json(report);
    EXPECT_EQ(_text(report, "wordmark"), "data:image/png") << vtl::dump_json(report);
    EXPECT_EQ(_text(report, "title"), "Vantorel");
    EXPECT_EQ(launcher.wait(120s), 0) << test::read_file(log);
}

// The home folder's Games folder already holds another game: the install puts the game in a folder of its
// own inside it, and the uninstall takes the game and leaves the other game, the player's loose file, and
// whatever the player put in the game folder, naming each of those.
TEST(InstalledLayout, AnInstallBesideAnotherGameAndItsUninstallLeaveEverythingElse) {
    test::UserWorld world;
    const fs::path games = world.path("home/Games");
    test::write_file(games / "OtherGame/game.exe", "another game");
    test::write_file(games / "notes.txt", "the player's");
    const fs::path store = world.path("cdn");
    const test::Files client = {{"Wow.exe", "MZ client"}, {"Data/common.MPQ", test::pattern(100'000, 3)}};
    const core::delivery::Manifest manifest = test::publish(store, client, 64 * 1024);
    test::write_file(store / "manifest.json", core::delivery::to_json(manifest));
    test::HttpsServer server(store);
    test::write_file(world.path("downloads/Vantorel"), "the launcher");
    {
        app::ApiOptions options;
        options.cdn.base = server.url("/");
        options.manifest_url = server.url("/manifest.json");
        options.launcher_url = server.url("/launcher.json");
        options.cdn.ca_file = server.ca_file();
        options.self_exe = world.path("downloads/Vantorel");
        options.resource_dir = world.path("downloads");
        options.temp_dir = world.path("tmp");
        app::Api api(options);
        const vtl::Value job = _run_job(api, "install", {utf8_of(games), false});
        ASSERT_EQ(_text(job, "error"), "") << vtl::dump_json(job);
    }
    const fs::path game = games / "Vantorel";
    EXPECT_EQ(core::settings::setting_text(core::settings::load().install_root), utf8_of(game));
    ASSERT_EQ(test::read_file(game / "Wow.exe"), "MZ client");
    // The player plays: the game makes its folders, and the player puts things of their own in there.
    test::write_file(game / "Screenshots/shot.jpg", "a screenshot");
    test::write_file(game / "WTF/Config.wtf", "SET realmList \"x\"\n");
    test::write_file(game / "mynotes.txt", "the player's");
    test::write_file(game / "Mods/tool.exe", "the player's");

    const platform::RunResult result =
        platform::run_captured(test::program_path("vantorel"), {"--uninstall", "--quiet"}, 120s);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // The settings are copied out first, into a file of today's name in the documents folder.
    const std::string copied = "A copy of your game settings was kept in " +
                               utf8_of(platform::documents_dir() / "Vantorel settings ");
    const std::size_t line = result.out.find('\n');
    ASSERT_NE(line, std::string::npos) << result.out;
    EXPECT_TRUE(result.out.starts_with(copied)) << result.out;
    EXPECT_EQ(result.out.substr(line + 1),
              utf8_of(game / "Mods") + " was kept: Vantorel did not put it there.\n" +
                  utf8_of(game / "mynotes.txt") + " was kept: Vantorel did not put it there.\n");
    for (const char* gone :
         {"Wow.exe", "Data", "Vantorel.exe", "Screenshots", "WTF", "realmlist.wtf", "vantorel-files.json"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(game / gone))) << gone;
    EXPECT_EQ(test::read_file(games / "OtherGame/game.exe"), "another game");
    EXPECT_EQ(test::read_file(games / "notes.txt"), "the player's");
    EXPECT_EQ(test::read_file(game / "mynotes.txt"), "the player's");
    EXPECT_EQ(test::read_file(game / "Mods/tool.exe"), "the player's");
}

}  // namespace
}  // namespace vtl
