// The launcher's real window on a virtual display: a page of our own (given through VANTOREL_WEB_DIR)
// reports what the bridge answered through a setting, and closes the window when the test says so.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/text.h"
#include "core/launch/session.h"
#include "core/settings/config.h"
#include "main/user_world.h"
#include "platform/run.h"
#include "support/child_process.h"
#include "support/console_child.h"
#include "support/eventually.h"
#include "support/fake_wow.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

namespace vtl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* BACKGROUND = "#060a12";

// The page: several calls at once, a failed call, the drag function, and every right click and key
// the page sees, all written into the "account" setting; it closes the window through the bridge once
// the folder `close` exists.
void _write_page(const fs::path& web, const fs::path& close) {
    test::write_file(
        web / "index.html",
        "<!doctype html><html><head><meta charset=\"utf-8\"><style>{{CSS}}</style></head>"
        "<body><h1>Vantorel</h1><div id=\"block\" data-drag></div><script>{{JS}}</script></body></html>");
    test::write_file(web / "app.css",
                     "html, body { margin: 0; height: 100%; background: #060a12; color: #f0c060; }\n"
                     "h1 { margin: 40px; font: 48px sans-serif; }\n"
                     "#block { position: absolute; left: 100px; top: 160px; width: 300px; height: 200px; "
                     "background: #2050d0; }\n");
    test::write_file(web / "app.js", R"JS((async function () {
  const v = window.vantorel;
  const record = {events: []};
  // Calls are served side by side and may end in any order: one report at a time, each writing the
  // record as it stands then, so the last write holds every event.
  let written = Promise.resolve();
  const report = function () {
    written = written.catch(function () {}).then(function () {
      return v.call('set_setting', ['account', JSON.stringify(record)]);
    });
    return written;
  };
  document.addEventListener('contextmenu', function () { record.events.push('menu'); report(); });
  // Every press of the main button, also one the window's edge takes for a resize (seen here after it).
  record.presses = 0;
  document.addEventListener('mousedown', function (e) {
    if (e.button === 0) { record.presses += 1; report(); }
  }, true);
  document.addEventListener('keydown', function (e) { record.events.push(e.key); report(); });
  document.addEventListener('mousedown', function (e) {
    if (e.button !== 0 || !e.target.closest('[data-drag]')) return;
    v.drag();
    record.events.push('down');
    report();
  });
  try {
    record.polls = await Promise.all([v.call('poll', []), v.call('poll'), v.call('poll', [])]);
    try { await v.call('no_such_operation', []); } catch (e) { record.failed = e.message; }
    record.drag = typeof v.drag;
  } catch (e) { record.error = String(e); }
  await report();
  for (;;) {
    const found = await v.call('inspect', [CLOSE]);
    if (found.note !== 'That folder does not exist.') break;
    await new Promise(function (r) { setTimeout(r, 200); });
  }
  await v.call('close', []);
})();
)JS");
    std::string js = test::read_file(web / "app.js");
    js.replace(js.find("CLOSE"), 5, vtl::dump_json(vtl::Value(close.string())));
    test::write_file(web / "app.js", js);
}

// What the page wrote; absent until it has.
std::optional<vtl::Value> _record() {
    const std::string text = core::settings::setting_text(core::settings::load().account);
    if (text.empty()) return std::nullopt;
    return vtl::parse_json(text);
}

/// Waits (generously) for `done`: a window comes up slowly on a loaded machine.
template <typename Done>
bool _eventually(Done done, std::chrono::seconds limit = 120s) {
    return test::eventually(done, limit, 100ms);
}

std::size_t _count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string _tree(const test::Xvfb& display) {
    return platform::run_captured("/usr/bin/env",
                                  {"xwininfo", "-root", "-tree", "-display", display.display()}, 30s)
        .out;
}

class Window : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto missing = test::display_missing()) GTEST_SKIP() << *missing;
        m_world = std::make_unique<test::UserWorld>();
        m_display = std::make_unique<test::Xvfb>();
        _write_page(m_world->path("web"), m_world->path("close"));
        m_web = std::make_unique<test::ScopedEnv>("VANTOREL_WEB_DIR", m_world->path("web").string());
    }

    std::unique_ptr<test::UserWorld> m_world;
    std::unique_ptr<test::Xvfb> m_display;
    std::unique_ptr<test::ScopedEnv> m_web;
};

TEST_F(Window, OpensPaintsAnswersCallsAndClosesWithZero) {
    const fs::path log = m_world->path("launcher.log");
    test::ChildProcess launcher({test::program_path("vantorel").string()}, log);
    ASSERT_TRUE(_eventually([] { return _record().has_value(); })) << test::read_file(log);

    const vtl::Value record = *_record();
    ASSERT_EQ(record.find("error"), nullptr) << vtl::dump_json(record);
    const vtl::Array& polls = *record.find("polls")->array();
    ASSERT_EQ(polls.size(), 3u);
    for (const vtl::Value& job : polls) EXPECT_EQ(*job.find("active"), vtl::Value(false));
    EXPECT_EQ(*record.find("failed"), vtl::Value("There is no operation called \"no_such_operation\"."));
    EXPECT_EQ(*record.find("drag"), vtl::Value("function"));

    // One undecorated window of the launcher's size.
    EXPECT_NE(_tree(*m_display).find("\"Vantorel\": (\"vantorel\" \"Vantorel\")  1040x660+"),
              std::string::npos)
        << _tree(*m_display);
    // The page paints: mostly the background, and more than one colour. Kept for a human to see. The
    // page's script may report before WebKit has put all of the page on the screen (CI saw the text
    // missing), so the picture is taken again until it shows the page.
    const fs::path shot = fs::path(VTL_BIN_DIR) / ".." / "test-artifacts" / "window.png";
    fs::create_directories(shot.parent_path());
    test::Xvfb::Shot facts;
    _eventually(
        [&] {
            facts = m_display->screenshot(shot, BACKGROUND);
            return facts.share > 0.3 && facts.colours > 3u;
        },
        60s);
    EXPECT_GT(facts.share, 0.3);  // the window covers 67 % of the screen, the block and text a little of it
    EXPECT_GT(facts.colours, 3u);

    fs::create_directories(m_world->path("close"));
    EXPECT_EQ(launcher.wait(120s), 0) << test::read_file(log);
}

// The name of the window that has the keyboard focus.
std::string _focused_name() {
    return platform::run_captured("/usr/bin/env", {"xdotool", "getwindowfocus", "getwindowname"}, 30s).out;
}

TEST_F(Window, ASecondStartBringsTheFirstWindowForwardAndEndsWithZero) {
    if (test::find_program("xdotool").empty() || test::find_program("xlogo").empty())
        GTEST_SKIP() << "xdotool or xlogo is not installed";
    const fs::path log = m_world->path("launcher.log");
    test::ChildProcess launcher({test::program_path("vantorel").string()}, log);
    ASSERT_TRUE(_eventually([] { return _record().has_value(); })) << test::read_file(log);
    // Another program's window takes the focus.
    test::ChildProcess other({"/usr/bin/env", "xlogo"}, m_world->path("xlogo.log"));
    std::string id;
    ASSERT_TRUE(_eventually([&] {
        id = platform::run_captured("/usr/bin/env", {"xdotool", "search", "--name", "^xlogo$"}, 30s).out;
        return !id.empty();
    }));
    id = id.substr(0, id.find('\n'));
    test::run_command({"xdotool", "windowfocus", id});
    ASSERT_TRUE(_eventually([] { return _focused_name().find("xlogo") != std::string::npos; }));

    const int second =
        test::run_program({test::program_path("vantorel").string()}, m_world->path("second.log"), 120s);
    EXPECT_EQ(second, 0) << test::read_file(m_world->path("second.log"));
    EXPECT_TRUE(_eventually([] { return _focused_name().find("Vantorel") != std::string::npos; }))
        << _focused_name();
    EXPECT_TRUE(launcher.running());
    EXPECT_EQ(_count(_tree(*m_display), "\"Vantorel\": (\"vantorel\""), 1u) << _tree(*m_display);

    fs::create_directories(m_world->path("close"));
    EXPECT_EQ(launcher.wait(120s), 0) << test::read_file(log);
}

TEST_F(Window, ThePagesDragAreaMovesTheWindow) {
    if (test::find_program("xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
    const fs::path log = m_world->path("launcher.log");
    test::ChildProcess launcher({test::program_path("vantorel").string()}, log);
    ASSERT_TRUE(_eventually([] { return _record().has_value(); })) << test::read_file(log);
    // Centred on the 1280x800 screen, the window stands at +120+70; its drag area spans 220..520 by
    // 230..430 on the screen.
    const std::string at = "\"Vantorel\": (\"vantorel\" \"Vantorel\")  1040x660+";
    ASSERT_NE(_tree(*m_display).find(at + "120+70"), std::string::npos) << _tree(*m_display);
    test::run_command({"xdotool", "mousemove", "300", "300", "mousedown", "1"});
    // The page has asked for the move once it reports the press (the move request goes first).
    ASSERT_TRUE(_eventually([] {
        const auto record = _record();
        return record && vtl::dump_json(*record->find("events")).find("\"down\"") != std::string::npos;
    }));
    for (const char* step : {"330", "370", "420"})
        test::run_command({"xdotool", "mousemove", step, std::to_string(std::stoi(step) - 20)});
    test::run_command({"xdotool", "mouseup", "1"});
    EXPECT_TRUE(_eventually([&] { return _tree(*m_display).find(at + "240+170") != std::string::npos; }))
        << _tree(*m_display);
    fs::create_directories(m_world->path("close"));
    EXPECT_EQ(launcher.wait(120s), 0) << test::read_file(log);
}

TEST_F(Window, ItsEdgesResizeTheWindow) {
    if (test::find_program("xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
    const fs::path log = m_world->path("launcher.log");
    test::ChildProcess launcher({test::program_path("vantorel").string()}, log);
    ASSERT_TRUE(_eventually([] { return _record().has_value(); })) << test::read_file(log);
    const std::string window = "\"Vantorel\": (\"vantorel\" \"Vantorel\")  ";
    ASSERT_NE(_tree(*m_display).find(window + "1040x660+120+70"), std::string::npos) << _tree(*m_display);
    // A press two pixels inside the bottom-right corner. The page has asked for the resize once it
    // reports the press (the request goes first); moving before that would end the drag before it began.
    test::run_command({"xdotool", "mousemove", "1158", "728", "mousedown", "1"});
    ASSERT_TRUE(_eventually([] {
        const auto record = _record();
        return record && *record->find("presses") == vtl::Value(1);
    }));
    for (const char* step : {"15", "30", "45", "60"})
        test::run_command({"xdotool", "mousemove", std::to_string(1158 + std::stoi(step)),
                           std::to_string(728 + std::stoi(step) * 2 / 3)});
    test::run_command({"xdotool", "mouseup", "1"});
    EXPECT_TRUE(_eventually([&] {
        return _tree(*m_display).find(window + "1100x700+120+70") != std::string::npos;
    })) << _tree(*m_display);
    fs::create_directories(m_world->path("close"));
    EXPECT_EQ(launcher.wait(120s), 0) << test::read_file(log);
}

TEST_F(Window, DeveloperToolsOnlyWithDebug) {
    if (test::find_program("xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
    for (const bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "--debug" : "no argument");
        fs::remove_all(core::settings::data_dir());
        const fs::path log = m_world->path("launcher.log");
        std::vector<std::string> argv{test::program_path("vantorel").string()};
        if (debug) argv.push_back("--debug");
        test::ChildProcess launcher(argv, log);
        ASSERT_TRUE(_eventually([] { return _record().has_value(); })) << test::read_file(log);
        const std::string before = _tree(*m_display);
        ASSERT_EQ(_count(before, "\"WebKitWebProcess\": ("), 1u) << before;

        // A right click in the page, then the last entry of a context menu (if any): Inspect Element.
        const auto xdotool = [&](const std::vector<std::string>& args) {
            std::vector<std::string> all{"xdotool"};
            all.insert(all.end(), args.begin(), args.end());
            test::run_command(all);
        };
        xdotool({"mousemove", "700", "500", "click", "3"});
        const auto menu_seen = [] {
            const auto record = _record();
            return record && vtl::dump_json(*record->find("events")).find("\"menu\"") != std::string::npos;
        };
        ASSERT_TRUE(_eventually(menu_seen)) << core::settings::setting_text(core::settings::load().account);
        if (debug) {
            EXPECT_TRUE(_eventually(
                [&] { return _count(_tree(*m_display), "\"vantorel\": (\"vantorel\" \"Vantorel\")") > 1; }));
            xdotool({"key", "Up", "Return"});
            // The inspector runs its own web process.
            EXPECT_TRUE(_eventually([&] {
                return _count(_tree(*m_display), "\"WebKitWebProcess\": (") == 2;
            })) << _tree(*m_display);
        } else {
            xdotool({"key", "Up", "Return"});
            // No menu took the keys: the page sees them, and no inspector comes up.
            ASSERT_TRUE(_eventually([] {
                const auto record = _record();
                return record &&
                       vtl::dump_json(*record->find("events")).find("\"Enter\"") != std::string::npos;
            })) << core::settings::setting_text(core::settings::load().account);
            std::this_thread::sleep_for(3s);
            const std::string after = _tree(*m_display);
            EXPECT_EQ(_count(after, "\"WebKitWebProcess\": ("), 1u) << after;
            EXPECT_EQ(_count(after, "\"vantorel\": (\"vantorel\" \"Vantorel\")"), 1u) << after;
        }
        fs::create_directories(m_world->path("close"));
        EXPECT_EQ(launcher.wait(120s), 0) << test::read_file(log);
        fs::remove_all(m_world->path("close"));
    }
}

TEST_F(Window, TheExitWaitsRunBeforeTheProcessEnds) {
    // A client that leaves the autologin carrier where it is and plays on: only the exit wait of the
    // start takes the carrier off the disk, at its deadline, long after Play has closed the window.
    const fs::path game = m_world->game();
    const fs::path quit = m_world->path("quit");
    test::install_fake_wow(game, {{"clear_carriers", false}, {"exit_when", quit.string()}});
    core::settings::Settings values;
    values.install_root = utf8_of(game);
    core::settings::save(values);
    test::write_file(m_world->path("web/app.js"),
                     R"JS(window.vantorel.call('play', ['hero', 'secret', false, true])
  .then(function (r) { return r.ok ? null : window.vantorel.call('set_setting', ['account', 'refused']); });
)JS");
    const fs::path log = m_world->path("launcher.log");
    test::ChildProcess launcher({test::program_path("vantorel").string()}, log);
    const fs::path carrier = core::launch::session_lua(game);
    ASSERT_TRUE(_eventually([&] { return fs::exists(game / "fake_wow.record.json"); }))
        << test::read_file(log) << core::settings::setting_text(core::settings::load().account);
    EXPECT_TRUE(_eventually([&] { return !m_display->has_window("Vantorel"); })) << _tree(*m_display);

    EXPECT_EQ(launcher.wait(120s), 0) << test::read_file(log);
    EXPECT_FALSE(fs::exists(carrier)) << "the process ended before its exit wait took the carrier off";
    const auto record = test::fake_wow_record(game);
    EXPECT_EQ(record["session"]["secret"], "secret");
    EXPECT_NE(record["phase"], "exited");  // the client still plays: the removal was the wait's

    test::write_file(quit, "");
    EXPECT_TRUE(_eventually([&] {
        try {
            return test::fake_wow_record(game)["phase"] == "exited";
        } catch (const std::exception&) {
            return false;  // caught while the client rewrote its record
        }
    }));
}

// The web engine's library starts a thread while it loads, before the program's own code runs; Ctrl+C
// must still reach the interrupt watch, never end the process by the signal itself.
TEST_F(Window, CtrlCEndsTheWindowedProgramWith130) {
    test::ConsoleChild launcher("vantorel", {});
    ASSERT_TRUE(_eventually([&] { return _record().has_value() || !launcher.running(); }) &&
                launcher.running())
        << launcher.output();
    launcher.press(test::ConsoleChild::Key::CtrlC);
    EXPECT_EQ(launcher.wait(), 130) << launcher.output();
    EXPECT_FALSE(launcher.signalled()) << "the signal itself ended the program";
}

TEST_F(Window, TheFolderDialogAnswersTheChosenFolderOrNothing) {
    if (test::find_program("xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
    // Each answer of the dialog is written into the setting; the window closes after the last.
    test::write_file(m_world->path("web/app.js"), R"JS((async function () {
  const v = window.vantorel;
  const answers = [];
  for (let i = 0; i < 2; i += 1) {
    answers.push(await v.call('browse', []));
    await v.call('set_setting', ['account', JSON.stringify(answers)]);
  }
  await v.call('close', []);
})();
)JS");
    const fs::path chosen = m_world->path("Library/Games");
    fs::create_directories(chosen);
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> keys;  // xdotool commands, the dialog focused
        std::string answer;
    };
    const Case cases[] = {
        {"a folder typed and chosen",
         {{"key", "ctrl+l"}, {"type", "--delay", "30", utf8_of(chosen)}, {"sleep", "1"}, {"key", "Return"}},
         utf8_of(chosen / "Vantorel")},
        {"cancelled", {{"key", "Escape"}}, ""},
    };
    const fs::path log = m_world->path("launcher.log");
    test::ChildProcess launcher({test::program_path("vantorel").string()}, log);
    std::size_t answered = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(_eventually([&] { return m_display->has_window("Choose a folder"); }))
            << test::read_file(log);
        // With no window manager, keys go to the window under the pointer once it has the focus.
        test::run_command({"xdotool", "mousemove", "640", "400"});
        // A loaded machine can list the dialog before it can take the focus (xdotool then fails), and
        // the dialog of the last answer may still be going: the focus is asked for until it is given.
        ASSERT_TRUE(_eventually([] {
            return test::run_program({"xdotool", "search", "--sync", "--name", "^Choose a folder$",
                                      "windowfocus", "--sync"}) == 0;
        })) << test::read_file(log);
        for (const auto& command : c.keys) {
            std::vector<std::string> argv{"xdotool"};
            argv.insert(argv.end(), command.begin(), command.end());
            test::run_command(argv);
        }
        ++answered;
        ASSERT_TRUE(_eventually([&] {
            const auto record = _record();
            return record && record->array() && record->array()->size() == answered;
        })) << test::read_file(log);
        EXPECT_EQ(_record()->array()->back(), vtl::Value(c.answer));
    }
    EXPECT_EQ(launcher.wait(120s), 0) << test::read_file(log);
}

}  // namespace
}  // namespace vtl
