// The WebView2 window of the Windows build, driven by a stand-in runtime of ours (webview_standin.cpp)
// registered where the real runtime's registry entry would be, for the length of one test: the page
// posts scripted calls, the bridge answers, and the stand-in records what the window did.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "platform/win/wine_desktop.h"
#include "platform/window.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "window/standin_runtime.h"

namespace vtl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::StandInRuntime;

constexpr const char* INSTALL_SENTENCE = "Install the Microsoft Edge WebView2 Runtime from https://";

/// What one window run left: the stand-in's record, line by line, the error run() threw, and how many
/// moves were posted to the window as presses on its caption.
struct Played {
    std::vector<std::string> record;
    std::string error;
    int posted_moves = 0;

    // Compares whole lines, so "parent window" is not satisfied by "close parent=window".
    bool has(const std::string& line) const {
        return std::find(record.begin(), record.end(), line) != record.end();
    }
    // Gives what follows the prefix, in record order. A line equal to the prefix yields an empty
    // string, so the size of the result still counts the occurrences.
    std::vector<std::string> starting(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& line : record)
            if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
        return out;
    }
    /// The answers to the page, by call id.
    std::vector<Value> answers() const {
        std::vector<Value> out;
        for (const std::string& text : starting("answer ")) {
            const std::optional<Value> answer = parse_json(text);
            // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function
            // that returns a value. An unreadable answer fails the test and is left out, so the
            // others can still be looked up.
            EXPECT_TRUE(answer) << text;
            if (answer) out.push_back(*answer);
        }
        return out;
    }
    // Matches integer ids only; an answer whose id is a string has to be looked for in answers().
    // The result is a copy parsed afresh on each call, so a pointer taken from it with find() must
    // not outlive the statement. Tests assert that the answer is there before they dereference it.
    std::optional<Value> answer(std::int64_t id) const {
        for (const Value& answer : answers())
            if (const Value* found = answer.find("id"); found && *found == Value(id)) return answer;
        return std::nullopt;
    }
};

// The presses on a caption that the window's thread takes from its queue: counted, and made into
// nothing, so that no move loop of the system's starts without a mouse that is down.
int g_posted_moves = 0;
// Runs on the thread that takes the message, which is also the thread that resets and reads the
// counter, so a plain int is enough. The PM_REMOVE test keeps a message that is first peeked at
// and then removed from counting twice. A WH_GETMESSAGE hook may change the message before the
// caller sees it, which is how the press becomes WM_NULL.
LRESULT CALLBACK _watch_moves(int code, WPARAM removal, LPARAM message) {
    auto* msg = reinterpret_cast<MSG*>(message);
    if (code == HC_ACTION && removal == PM_REMOVE && msg->message == WM_NCLBUTTONDOWN &&
        msg->wParam == HTCAPTION) {
        ++g_posted_moves;
        msg->message = WM_NULL;
    }
    return ::CallNextHookEx(nullptr, code, removal, message);
}

// Each test gets a fixture, and so a temporary folder, of its own. The cases inside one test share
// that folder.
class WebViewWindow : public ::testing::Test {
protected:
    void SetUp() override { test::bring_up_wine_desktop(); }

    /// Opens the window with the stand-in playing `script` and runs it until it closes. The bridge
    /// echoes its arguments ("echo"), fails ("fail"), waits for "release" ("hold") and closes the window
    /// ("close").
    Played play(const std::vector<std::string>& script, bool debug = false) {
        std::string text;
        for (const std::string& line : script) text += line + "\n";
        test::write_file(m_dir / "script.txt", text);
        test::ScopedEnv play("VTL_STANDIN_PLAY", (m_dir / "script.txt").string());
        test::ScopedEnv record("VTL_STANDIN_RECORD", (m_dir / "record.txt").string());
        // Some tests play several times in one folder. Without this, a run that wrote no record
        // would be judged by the record of the run before it.
        fs::remove(m_dir / "record.txt");

        platform::WindowSettings settings;
        settings.title = "Vantorel";
        settings.html = "<!doctype html><p>page</p>";
        settings.debug = debug;
        settings.data_folder = m_dir / "data";
        // The handler is handed to the window's constructor, before there is an address to give
        // it, so it reaches the window through this slot, filled in before run(). The slot is
        // atomic because calls are served on other threads than the one that fills it.
        auto window_slot = std::make_shared<std::atomic<platform::WebWindow*>>(nullptr);
        // "release" sets this promise and "hold" waits on its future. A promise can be set only
        // once, so a script may contain at most one "release". Holding it by shared_ptr lets the
        // handler, whose captures are const, still call set_value().
        auto gate = std::make_shared<std::promise<void>>();
        auto released = std::make_shared<std::shared_future<void>>(gate->get_future().share());
        Played run;
        {
            // The window lives in a block of its own so that its destructor has run before the
            // record is read below. An error from the constructor is not caught here and leaves
            // play(); only errors from run() end up in Played::error.
            platform::WebWindow window(
                settings,
                [window_slot, gate, released](std::string_view op, const Array& args) -> platform::CallReply {
                    if (op == "echo") return {true, Value(args), {}};
                    if (op == "fail") return {false, {}, "It failed <b>here</b>."};
                    if (op == "release") {
                        gate->set_value();
                        return {true, Value("released"), {}};
                    }
                    // The time limit turns a release that never comes into a failed answer instead
                    // of a test that hangs.
                    if (op == "hold")
                        return released->wait_for(120s) == std::future_status::ready
                                   ? platform::CallReply{true, Value("held"), {}}
                                   : platform::CallReply{false, {}, "never released"};
                    if (op == "size" || op == "shrink") {
                        // The window's outer and inner sizes, after asking for 800x500 on "shrink".
                        HWND hwnd = ::FindWindowW(L"VantorelLauncherWindow", nullptr);
                        // Called from another thread than the window's, SetWindowPos sends its
                        // messages there and waits for them, so the sizes read next already
                        // include any limit the window imposed.
                        if (op == "shrink")
                            ::SetWindowPos(hwnd, nullptr, 0, 0, 800, 500,
                                           SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
                        RECT outer{}, inner{};
                        ::GetWindowRect(hwnd, &outer);
                        ::GetClientRect(hwnd, &inner);
                        // Four numbers in a fixed order: outer width, outer height, inner width,
                        // inner height.
                        Array sizes;
                        for (const LONG size : {outer.right - outer.left, outer.bottom - outer.top,
                                                inner.right - inner.left, inner.bottom - inner.top})
                            sizes.emplace_back(static_cast<std::int64_t>(size));
                        return {true, Value(std::move(sizes)), {}};
                    }
                    // SWP_NOSIZE makes the two zeros after the position count for nothing: the
                    // window goes to 40,30 and keeps its size.
                    if (op == "move") {
                        HWND hwnd = ::FindWindowW(L"VantorelLauncherWindow", nullptr);
                        ::SetWindowPos(hwnd, nullptr, 40, 30, 0, 0,
                                       SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
                        return {true, Value(), {}};
                    }
                    // The window is told to go before this answer is returned, so the answer may
                    // never reach the record. No script waits for it.
                    if (op == "close") {
                        window_slot->load()->destroy();
                        return {true, Value(), {}};
                    }
                    throw std::runtime_error("unknown operation " + std::string(op));
                });
            *window_slot = &window;
            // The counter is global and outlives a run, so it starts again from zero for each
            // play.
            g_posted_moves = 0;
            // The hook covers this thread alone, the one on which run() takes its messages. The
            // module handle is null because the procedure belongs to this same process.
            HHOOK hook = ::SetWindowsHookExW(WH_GETMESSAGE, _watch_moves, nullptr, ::GetCurrentThreadId());
            EXPECT_TRUE(hook);
            // Catching here lets the hook be removed on the failing path too, and leaves the text
            // of the error for the test to judge.
            try {
                window.run();
            } catch (const std::exception& e) {
                run.error = e.what();
            }
            if (hook) ::UnhookWindowsHookEx(hook);
            run.posted_moves = g_posted_moves;
        }
        const std::string lines = test::read_file(m_dir / "record.txt");
        std::size_t start = 0;
        // A line counts once its newline is written: "a\nb" gives the single entry "a", and a
        // half-written last line is dropped.
        for (std::size_t end; (end = lines.find('\n', start)) != std::string::npos; start = end + 1)
            run.record.push_back(lines.substr(start, end - start));
        return run;
    }

    test::TempDir m_dir;
};

TEST_F(WebViewWindow, ServesThePagesCallsOnThreadsOfTheirOwn) {
    // Were calls served one after another, "hold" would block the "release" behind it until its
    // time ran out and then answer with an error, and the check for "held" would fail.
    StandInRuntime runtime(m_dir.path(), "120.0.2210.91");
    // "hold" answers only once "release", posted after it, has been served: two calls in flight.
    const Played run = play({R"(post about:blank {"id":1,"op":"hold","args":[]})",
                             R"(post about:blank {"id":2,"op":"release"})",
                             R"(post about:blank {"id":3,"op":"echo","args":[1,"two",{"three":[3]}]})",
                             R"(post about:blank {"id":4,"op":"fail","args":[]})", "wait 4",
                             R"(post about:blank {"id":5,"op":"close","args":[]})"});
    EXPECT_EQ(run.error, "");
    ASSERT_TRUE(run.answer(1)) << ::testing::PrintToString(run.record);
    EXPECT_EQ(*run.answer(1)->find("value"), Value("held"));
    EXPECT_EQ(*run.answer(2)->find("value"), Value("released"));
    EXPECT_EQ(*run.answer(3)->find("value"),
              Value(Array{Value(1), Value("two"), Value(Object{{"three", Value(Array{Value(3)})}})}));
    EXPECT_EQ(*run.answer(4)->find("ok"), Value(false));
    // The markup in the text must arrive as the handler wrote it, neither escaped nor stripped.
    EXPECT_EQ(*run.answer(4)->find("error"), Value("It failed <b>here</b>."));
    // The page is shown once, with the bridge's script injected before it.
    EXPECT_EQ(run.starting("navigate ").size(), 1u);
    EXPECT_TRUE(run.has("script bridge"));
    EXPECT_TRUE(run.has("navigation about:blank allowed"));
    EXPECT_TRUE(run.has("visible 1"));
    EXPECT_TRUE(run.has("parent window"));
    // The view is closed while its window still stands, as the runtime needs.
    EXPECT_TRUE(run.has("close parent=window"));
}

TEST_F(WebViewWindow, AnswersMalformedCallsWithAnErrorAndIgnoresStrangers) {
    StandInRuntime runtime(m_dir.path(), "120.0.2210.91");
    // The first three calls carry a usable id but lack an op, have an op that is not text, or have
    // args that are not a list. No answer here has the number 4 as its id, so "wait 4" stands for
    // four answers: 1, 2, 3 and "four".
    const Played run =
        play({R"(post about:blank {"id":1})", R"(post about:blank {"id":2,"op":7,"args":[]})",
              R"(post about:blank {"id":3,"op":"echo","args":"not a list"})",
              R"(post about:blank {"id":"four","op":"echo","args":[4]})",
              // Nobody waits for these: no id, not an object, not JSON, another page.
              R"(post about:blank {"op":"echo","args":[]})", "post about:blank [1,2,3]",
              "post about:blank {not json", R"(post https://elsewhere.example/ {"id":9,"op":"echo"})",
              "wait 4", R"(post about:blank {"id":5,"op":"close","args":[]})"});
    EXPECT_EQ(run.error, "");
    for (const std::int64_t id : {1, 2, 3}) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(run.answer(id)) << ::testing::PrintToString(run.record);
        EXPECT_EQ(*run.answer(id)->find("ok"), Value(false));
        EXPECT_EQ(*run.answer(id)->find("error"), Value("The call could not be read."));
    }
    // Any JSON value is an id: the page gets back what it sent.
    bool four = false;
    // answer() takes integers only, so the string id is searched for by hand. The flag turns true
    // only if the echoed value is right as well.
    for (const Value& answer : run.answers())
        if (*answer.find("id") == Value("four")) four = *answer.find("value") == Value(Array{Value(4)});
    EXPECT_TRUE(four);
    // This call is well formed, so the address of the page it came from is the one reason for it
    // to go unanswered.
    EXPECT_FALSE(run.answer(9));
    // Four calls, and perhaps the close (the window may be gone before its answer).
    EXPECT_GE(run.answers().size(), 4u);
    // The upper bound is what catches a reply to one of the ignored messages, including those that
    // have no id to look for.
    EXPECT_LE(run.answers().size(), 5u);
}

TEST_F(WebViewWindow, AppliesItsSettingsPrivateModeAndBackground) {
    StandInRuntime runtime(m_dir.path(), "120.0.2210.91");
    struct Case {
        bool debug;
        const char* tools;  // developer tools, context menu, accelerator keys, script dialogs
    };
    // The four settings built with the case's digit must follow the debug switch; the remaining
    // lines are expected unchanged in both runs.
    for (const Case& c : {Case{false, "0"}, Case{true, "1"}}) {
        SCOPED_TRACE(c.debug);
        const Played run = play({R"(post about:blank {"id":1,"op":"close","args":[]})"}, c.debug);
        EXPECT_EQ(run.error, "");
        const std::string on = c.tools;
        // The elements of a braced list in a range-for must share one type. The first four are
        // already strings through the + operator, so the plain literals are wrapped to match.
        for (const std::string& line :
             {"setting AreDevToolsEnabled " + on, "setting AreDefaultContextMenusEnabled " + on,
              "setting AreBrowserAcceleratorKeysEnabled " + on,
              "setting AreDefaultScriptDialogsEnabled " + on, std::string("setting IsZoomControlEnabled 0"),
              std::string("setting IsPinchZoomEnabled 0"), std::string("setting IsStatusBarEnabled 0"),
              std::string("setting AreHostObjectsAllowed 0"),
              std::string("setting IsBuiltInErrorPageEnabled 0"), std::string("setting IsScriptEnabled 1"),
              std::string("setting IsWebMessageEnabled 1"), std::string("private 1"),
              std::string("background 255 6 10 18")})
            EXPECT_TRUE(run.has(line)) << line << "\n" << ::testing::PrintToString(run.record);
        EXPECT_FALSE(run.has("controller without options"));
    }
}

TEST_F(WebViewWindow, ShowsNoFrameAndResizesNoSmallerThanItsMinimum) {
    StandInRuntime runtime(m_dir.path(), "120.0.2210.91");
    // The wait between the two calls matters: each is served on its own thread, so without it
    // "size" could measure the window after "shrink" had changed it.
    const Played run = play({R"(post about:blank {"id":1,"op":"size","args":[]})", "wait 1",
                             R"(post about:blank {"id":2,"op":"shrink","args":[]})", "wait 2",
                             R"(post about:blank {"id":3,"op":"close","args":[]})"});
    EXPECT_EQ(run.error, "");
    ASSERT_TRUE(run.answer(2)) << ::testing::PrintToString(run.record);
    // Outer and inner sizes alike: the page covers the whole window.
    EXPECT_EQ(*run.answer(1)->find("value"), Value(Array{Value(1040), Value(660), Value(1040), Value(660)}));
    // The handler asked for 800x500, below the minimum on both axes, and each axis is held at its
    // limit: 940 for 800 and 600 for 500.
    EXPECT_EQ(*run.answer(2)->find("value"), Value(Array{Value(940), Value(600), Value(940), Value(600)}));
    // The view must have been given the limited size too, not the one that was asked for.
    EXPECT_TRUE(run.has("bounds 940 600")) << ::testing::PrintToString(run.record);
}

TEST_F(WebViewWindow, KeepsItsUserDataInTheDataFolderUntilTheBrowserHasGone) {
    StandInRuntime runtime(m_dir.path(), "120.0.2210.91");
    test::ScopedEnv with_browser("VTL_STANDIN_BROWSER", "1");
    const Played run = play({R"(post about:blank {"id":1,"op":"close","args":[]})"});
    // The stand-in's browser process held a file in the folder until the view was closed; the window
    // waited for it to end before it removed the folder.
    const std::vector<std::string> browsers = run.starting("browser ");
    ASSERT_EQ(browsers.size(), 1u) << ::testing::PrintToString(run.record);
    const DWORD browser = static_cast<DWORD>(std::stoul(browsers.front()));
    EXPECT_NE(browser, 0u);
    // Failing to open the process is accepted, since the id of a process that has ended may no
    // longer exist. If it does open, a wait of zero succeeds only when the process has already
    // ended.
    if (HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, browser)) {
        EXPECT_EQ(::WaitForSingleObject(process, 0), WAIT_OBJECT_0);
        ::CloseHandle(process);
    }
    const std::vector<std::string> created = run.starting("create ");
    ASSERT_EQ(created.size(), 1u);
    // "create FOLDER check=1 type=0 options=0": the evergreen runtime, no environment options.
    const std::string line = created.front();
    // Cuts at the marker rather than at the first space, because the folder's path may contain
    // spaces itself. What is left of the line is compared as a whole.
    const std::string folder = line.substr(0, line.find(" check="));
    EXPECT_EQ(line.substr(folder.size()), " check=1 type=0 options=0");
    // The folder must be a direct child of the data folder, which itself may stay after the window
    // has gone.
    EXPECT_EQ(fs::path(folder).parent_path(), m_dir.path() / "data");
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(WebViewWindow, MovesByTheRuntimesDragRegionsWhereItHasThemElseThroughTheSystem) {
    StandInRuntime runtime(m_dir.path(), "120.0.2210.91");
    struct Case {
        const char* name;
        const char* mode;
        bool regions;
    };
    for (const Case& c :
         {Case{"drag regions", "", true}, Case{"a runtime before drag regions", "no_regions", false}}) {
        SCOPED_TRACE(c.name);
        test::ScopedEnv mode("VTL_STANDIN_MODE", c.mode);
        // A press on the page's drag area, as the page reports it when the press reaches it.
        const Played run =
            play({R"(post about:blank {"drag":true})", R"(post about:blank {"id":1,"op":"echo","args":[]})",
                  "wait 1", R"(post about:blank {"id":2,"op":"close","args":[]})"});
        EXPECT_EQ(run.error, "");
        EXPECT_EQ(run.has("setting IsNonClientRegionSupportEnabled 1"), c.regions)
            << ::testing::PrintToString(run.record);
        // With drag regions the window must not start a move of its own as well, so no caption
        // press is posted. Without them the one drag message leads to exactly one.
        EXPECT_EQ(run.posted_moves, c.regions ? 0 : 1);
    }
}

TEST_F(WebViewWindow, TellsTheViewWhenTheWindowMoves) {
    StandInRuntime runtime(m_dir.path(), "120.0.2210.91");
    // Counts the times the view was told of a move.
    const auto told = [](const Played& run) { return run.starting("parent moved").size(); };
    // A baseline: opening a window may itself report moves, so the second run is compared with one
    // that differs only in calling "echo" where the other calls "move".
    const Played still = play({R"(post about:blank {"id":1,"op":"echo","args":[]})", "wait 1",
                               R"(post about:blank {"id":2,"op":"close","args":[]})"});
    const Played moved = play({R"(post about:blank {"id":1,"op":"move","args":[]})", "wait 1",
                               R"(post about:blank {"id":2,"op":"close","args":[]})"});
    EXPECT_EQ(moved.error, "");
    EXPECT_GT(told(moved), told(still)) << ::testing::PrintToString(moved.record);
}

TEST_F(WebViewWindow, RefusesNavigationAwayAndNewWindows) {
    StandInRuntime runtime(m_dir.path(), "120.0.2210.91");
    const Played run =
        play({"navigate https://elsewhere.example/", "new_window https://elsewhere.example/popup",
              R"(post about:blank {"id":1,"op":"close","args":[]})"});
    // The verdict is part of the line, so a navigation recorded as "allowed", as the one to
    // about:blank is in the first test, would not match.
    EXPECT_TRUE(run.has("navigation https://elsewhere.example/ cancelled"));
    EXPECT_TRUE(run.has("new_window https://elsewhere.example/popup handled"));
}

TEST_F(WebViewWindow, ShowsThePageAgainAfterARendererCrash) {
    StandInRuntime runtime(m_dir.path(), "120.0.2210.91");
    const Played run = play({"fail 1", R"(post about:blank {"id":1,"op":"echo","args":[]})", "wait 1",
                             R"(post about:blank {"id":2,"op":"close","args":[]})"});
    EXPECT_EQ(run.error, "");
    // Once for the first showing and once after the failure. The echo answered afterwards shows
    // that the bridge works on the page shown again.
    EXPECT_EQ(run.starting("navigate ").size(), 2u);
    EXPECT_TRUE(run.answer(1));
}

TEST_F(WebViewWindow, EndsWithAnErrorWhenTheBrowserProcessDies) {
    StandInRuntime runtime(m_dir.path(), "120.0.2210.91");
    // There is no "close" in this script: run() has to end by itself, by throwing, or the test
    // would not return.
    const Played run = play({"fail 0"});
    EXPECT_NE(run.error.find("stopped unexpectedly"), std::string::npos) << run.error;
    EXPECT_TRUE(run.has("close parent=window"));
    // The user data folder must be removed on this path too, not just after an ordinary close.
    for (const std::string& line : run.starting("create "))
        EXPECT_FALSE(fs::exists(line.substr(0, line.find(" check="))));
}

TEST_F(WebViewWindow, ClosedWindowRefusesEveryRequest) {
    StandInRuntime runtime(m_dir.path(), "120.0.2210.91");
    platform::WindowSettings settings;
    settings.html = "<p>page</p>";
    settings.data_folder = m_dir / "data";
    platform::WebWindow window(settings,
                               [](std::string_view, const Array&) { return platform::CallReply{}; });
    window.destroy();
    window.run();  // ends at once: the window is gone
    // The requests are wrapped as functions so that one loop can check each for the same error. A
    // second destroy() is among them: it is refused like the others and is not silently accepted.
    for (const auto& request : std::vector<std::function<void()>>{
             [&] { window.minimize(); }, [&] { window.destroy(); }, [&] { window.choose_folder(); }}) {
        try {
            request();
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "The launcher window has been closed.");
        }
    }
}

TEST_F(WebViewWindow, CannotOpenWithoutAUsableRuntime) {
    // One way for the constructor to fail. The reason is a fragment looked for anywhere in the
    // message, so it need not be the whole sentence.
    struct Case {
        const char* name;
        const char* version;  // empty: nothing registered
        bool dll;
        const char* mode;
        const char* reason;
    };
    const Case cases[] = {
        {"none registered", "", false, "", "The Microsoft Edge WebView2 Runtime is not installed."},
        {"too old by its folder", "100.0.1185.36", true, "",
         "100.0.1185.36 is too old: 101.0.1210.39 or later"},
        {"without private mode", "unknown", true, "old", "is too old: 101.0.1210.39 or later is needed."},
        {"no library", "120.0.2210.91", false, "", "could not be loaded from"},
        {"creation fails", "120.0.2210.91", true, "refuse", "could not start (0x8007139F)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared outside the if so that the registration lasts until the end of this case, and
        // is undone before the next. Each case has a subfolder under its own name, so files of one
        // runtime cannot be found by another.
        std::unique_ptr<StandInRuntime> runtime;
        if (*c.version) runtime = std::make_unique<StandInRuntime>(m_dir.path() / c.name, c.version, c.dll);
        test::ScopedEnv mode("VTL_STANDIN_MODE", c.mode);
        platform::WindowSettings settings;
        settings.html = "<p>page</p>";
        settings.data_folder = m_dir / "data";
        try {
            // The constructor itself has to throw; reaching the next line means that a window
            // opened.
            platform::WebWindow window(settings,
                                       [](std::string_view, const Array&) { return platform::CallReply{}; });
            ADD_FAILURE() << "the window opened";
        } catch (const std::runtime_error& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find(c.reason), std::string::npos) << text;
            // Whatever the reason, the message must also tell the user where to get the runtime.
            EXPECT_NE(text.find(INSTALL_SENTENCE), std::string::npos) << text;
        }
        std::error_code ec;
        // A failed start leaves nothing behind. With the error code, is_empty() returns false for
        // a missing folder instead of throwing, and the second half then accepts that the folder
        // was never made.
        EXPECT_TRUE(fs::is_empty(m_dir / "data", ec) || !fs::exists(m_dir / "data"));
    }
}

}  // namespace
}  // namespace vtl
