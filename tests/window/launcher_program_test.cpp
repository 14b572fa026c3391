// The built Vantorel.exe: what it carries (manifest, icon, version information, its page and art, the
// Windows subsystem), its whole window path through the real bridge with the stand-in runtime, also
// copied alone into an empty folder, and its fatal path without a runtime.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/text.h"
#include "core/addons/zip_reader.h"
#include "core/machine/registration.h"
#include "core/settings/config.h"
#include "platform/env.h"
#include "platform/registry.h"
#include "platform/run.h"
#include "platform/win/wine_desktop.h"
#include "support/eventually.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/shell_folder.h"
#include "support/temp_dir.h"
#include "window/standin_runtime.h"

namespace vtl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path _launcher() { return fs::path(VTL_BIN_DIR) / "Vantorel.exe"; }

// A resource of the launcher's file, read without running it.
std::string _resource(const wchar_t* type, const wchar_t* name) {
    HMODULE module = ::LoadLibraryExW(_launcher().c_str(), nullptr,
                                      LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module) return {};
    std::string out;
    if (HRSRC found = ::FindResourceW(module, name, type)) {
        HGLOBAL loaded = ::LoadResource(module, found);
        const void* bytes = loaded ? ::LockResource(loaded) : nullptr;
        if (bytes) out.assign(static_cast<const char*>(bytes), ::SizeofResource(module, found));
    }
    ::FreeLibrary(module);
    return out;
}

std::wstring _version_string(const wchar_t* name) {
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(_launcher().c_str(), &ignored);
    if (size == 0) return {};
    std::vector<char> info(size);
    if (!::GetFileVersionInfoW(_launcher().c_str(), 0, size, info.data())) return {};
    void* value = nullptr;
    UINT length = 0;
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!::VerQueryValueW(info.data(), query.c_str(), &value, &length) || length == 0) return {};
    return std::wstring(static_cast<const wchar_t*>(value));
}

// Runs the program as the shell would: outside the job in which run_captured ends a program's children
// with it. Answers the exit code.
DWORD _run_as_shell(const fs::path& exe, const std::wstring& args) {
    std::wstring command = L"\"" + exe.wstring() + L"\" " + args;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &info))
        return 0xFFFFFFFF;
    ::WaitForSingleObject(info.hProcess, 120'000);
    DWORD code = 0xFFFFFFFF;
    ::GetExitCodeProcess(info.hProcess, &code);
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return code;
}

/// A page of our own and a user of our own for the program, with no runtime registered.
class LauncherProgram : public ::testing::Test {
protected:
    LauncherProgram()
        : m_local("LOCALAPPDATA", (m_dir / "local").string()),
          m_appdata("APPDATA", (m_dir / "roaming").string()),
          m_web("VANTOREL_WEB_DIR", (m_dir / "web").string()) {
        test::bring_up_wine_desktop();
        test::StandInRuntime::unregister();
        for (const char* name : {"index.html", "app.css", "app.js"})
            test::write_file(m_dir / "web" / name, "");
        fs::create_directories(m_dir / "local");
        fs::create_directories(m_dir / "roaming");
    }
    ~LauncherProgram() override { test::StandInRuntime::unregister(); }

    /// The program copied alone into an empty folder, as a player's download is, and run without the
    /// test's page.
    fs::path alone() {
        const fs::path exe = m_dir / "Downloads" / "Vantorel.exe";
        fs::create_directories(exe.parent_path());
        fs::copy_file(_launcher(), exe);
        m_web_gone.emplace("VANTOREL_WEB_DIR", std::nullopt);
        return exe;
    }

    test::TempDir m_dir;
    test::ScopedEnv m_local;
    test::ScopedEnv m_appdata;
    test::ScopedEnv m_web;
    std::optional<test::ScopedEnv> m_web_gone;
};

// The record lines of the stand-in runtime that begin with `prefix`, without it.
std::vector<std::string> _recorded(const std::string& lines, std::string_view prefix) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = lines.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string_view line = std::string_view(lines).substr(start, end - start);
        if (line.starts_with(prefix)) out.emplace_back(line.substr(prefix.size()));
    }
    return out;
}

TEST(LauncherResources, ManifestAsksForWhatTheLauncherNeeds) {
    const std::string manifest = _resource(MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1));  // RT_MANIFEST
    ASSERT_FALSE(manifest.empty());
    for (const char* wanted :
         {"level=\"asInvoker\"", ">PerMonitorV2<", "<longPathAware", ">true</longPathAware>",
          ">UTF-8</activeCodePage>", "name=\"Microsoft.Windows.Common-Controls\"", "version=\"6.0.0.0\""})
        EXPECT_NE(manifest.find(wanted), std::string::npos) << wanted;
}

TEST(LauncherResources, CarriesItsIconAndTheProgramsVersion) {
    EXPECT_FALSE(_resource(MAKEINTRESOURCEW(14), MAKEINTRESOURCEW(1)).empty());  // RT_GROUP_ICON
    const std::wstring expected(core::settings::APP_VERSION.begin(), core::settings::APP_VERSION.end());
    EXPECT_EQ(_version_string(L"ProductVersion"), expected);
    EXPECT_EQ(_version_string(L"FileVersion"), expected);
    EXPECT_EQ(_version_string(L"OriginalFilename"), L"Vantorel.exe");
}

TEST(LauncherResources, CarriesThePageAndTheBrandArtAsTheyAreInTheTree) {
    const fs::path source(VTL_SOURCE_DIR);
    struct Case {
        const wchar_t* resource;
        fs::path file;
    };
    const Case cases[] = {{L"VANTOREL_APP_WEB_INDEX_HTML", source / "src/app/web/index.html"},
                          {L"VANTOREL_APP_WEB_APP_CSS", source / "src/app/web/app.css"},
                          {L"VANTOREL_APP_WEB_APP_JS", source / "src/app/web/app.js"},
                          {L"BRAND_UI_EMBLEM_UI_PNG", source / "brand/ui/emblem-ui.png"},
                          {L"BRAND_UI_WORDMARK_UI_PNG", source / "brand/ui/wordmark-ui.png"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.string());
        const std::string bytes = _resource(MAKEINTRESOURCEW(10), c.resource);  // RT_RCDATA
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(bytes, test::read_file(c.file));
    }
}

TEST(LauncherResources, IsAProgramOfTheWindowsSubsystem) {
    const std::string image = test::read_file(_launcher());
    ASSERT_GT(image.size(), 0x200u);
    std::uint32_t pe = 0;
    std::memcpy(&pe, image.data() + 0x3c, sizeof pe);
    ASSERT_EQ(image.compare(pe, 4, std::string("PE\0\0", 4)), 0);
    // The optional header follows the 20-byte file header; its Subsystem field sits at offset 68.
    std::uint16_t subsystem = 0;
    std::memcpy(&subsystem, image.data() + pe + 4 + 20 + 68, sizeof subsystem);
    EXPECT_EQ(subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

TEST_F(LauncherProgram, WithoutTheRuntimeReportsHowToInstallItAndExitsOne) {
    // The failure box goes to the test's file (Wine cannot answer a box that is shown), with its flags.
    test::ScopedEnv box("VANTOREL_TEST_BOX_LOG", (m_dir / "boxes.txt").string());
    const platform::RunResult result = platform::run_captured(_launcher(), {}, 120s);
    EXPECT_EQ(result.exit_code, 1);
    // The address cannot be clicked in a box: it asks whether to open it (the test's box answers No).
    const std::string boxes = test::read_file(m_dir / "boxes.txt");
    EXPECT_EQ(boxes.rfind("20\tVantorel\tVantorel could not start.\n\n", 0), 0u) << boxes;
    EXPECT_NE(boxes.find("The Microsoft Edge WebView2 Runtime is not installed. Install the Microsoft Edge "
                         "WebView2 Runtime from https://go.microsoft.com/"),
              std::string::npos)
        << boxes;
    EXPECT_NE(boxes.find("\n\nOpen the download page now?\n\f\n"), std::string::npos) << boxes;
    EXPECT_EQ(boxes.find("ToolkitMissing"), std::string::npos) << boxes;  // the sentence alone, no kind
    EXPECT_NE(result.err.find("WebView2 Runtime is not installed."), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
}

TEST_F(LauncherProgram, AloneInAnEmptyFolderWithoutTheRuntimeReportsTheRuntimeMissing) {
    const fs::path exe = alone();
    test::ScopedEnv box("VANTOREL_TEST_BOX_LOG", (m_dir / "boxes.txt").string());
    const platform::RunResult result = platform::run_captured(exe, {}, 120s);
    EXPECT_EQ(result.exit_code, 1);
    const std::string boxes = test::read_file(m_dir / "boxes.txt");
    EXPECT_NE(boxes.find("The Microsoft Edge WebView2 Runtime is not installed."), std::string::npos)
        << boxes;
    EXPECT_EQ(boxes.find("cannot open"), std::string::npos) << boxes;
}

TEST_F(LauncherProgram, AloneInAnEmptyFolderShowsThePageItCarriesWhichReachesTheBridge) {
    const fs::path exe = alone();
    const test::StandInRuntime runtime(m_dir.path(), "120.0.2210.91");
    test::write_file(m_dir / "script.txt",
                     "post about:blank {\"id\":1,\"op\":\"poll\",\"args\":[]}\n"
                     "wait 1\n"
                     "post about:blank {\"id\":2,\"op\":\"close\",\"args\":[]}\n");
    test::ScopedEnv play("VTL_STANDIN_PLAY", (m_dir / "script.txt").string());
    test::ScopedEnv record("VTL_STANDIN_RECORD", (m_dir / "record.txt").string());
    const platform::RunResult result = platform::run_captured(exe, {}, 120s);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(fs::directory_iterator(exe.parent_path())->path(), exe);  // nothing came beside it

    const std::string lines = test::read_file(m_dir / "record.txt");
    const std::vector<std::string> pages = _recorded(lines, "navigate ");
    ASSERT_EQ(pages.size(), 1u) << lines;
    // The page of the tree, its stylesheet and script inlined, its two images as PNG data.
    const std::string& page = pages.front();
    EXPECT_NE(page.find("<title>Vantorel</title>"), std::string::npos);
    for (const char* placeholder : {"{{CSS}}", "{{EMBLEM_LG}}", "{{WORDMARK}}", "{{JS}}"})
        EXPECT_EQ(page.find(placeholder), std::string::npos) << placeholder;
    // The record has each line break as a blank.
    const std::string css = test::read_file(fs::path(VTL_SOURCE_DIR) / "src/app/web/app.css");
    EXPECT_NE(page.find(css.substr(0, css.find('\n'))), std::string::npos);
    EXPECT_NE(page.find("class=\"emblem\" src=\"data:image/png;base64,"), std::string::npos);
    EXPECT_NE(page.find("class=\"wordmark\" src=\"data:image/png;base64,"), std::string::npos);
    // The bridge answered the page's first call.
    const std::vector<std::string> answers = _recorded(lines, "answer ");
    ASSERT_FALSE(answers.empty());
    const Value first = parse_json(answers.front()).value_or(Value());
    EXPECT_EQ(first.find("id") ? *first.find("id") : Value(), Value(std::int64_t{1})) << answers.front();
    EXPECT_EQ(first.find("ok") ? *first.find("ok") : Value(), Value(true)) << answers.front();
}

TEST_F(LauncherProgram, ThePageReachesTheRealBridgeAndClosesTheWindow) {
    const test::StandInRuntime runtime(m_dir.path(), "120.0.2210.91");  // for this test
    const test::ScopedEnv with_browser("VTL_STANDIN_BROWSER", "1");
    // A user-data folder an earlier run left (its process is gone) is swept; other folders stay.
    const fs::path data = m_dir / "local" / "Vantorel";
    test::write_file(data / "WebView2-999999" / "EBWebView" / "Local State", "{}");
    test::write_file(data / "WebView2-notes" / "keep.txt", "mine");

    test::write_file(m_dir / "script.txt",
                     "post about:blank {\"id\":1,\"op\":\"poll\",\"args\":[]}\n"
                     "post about:blank {\"id\":2,\"op\":\"no_such_operation\",\"args\":[]}\n"
                     "wait 2\n"
                     "post about:blank {\"id\":3,\"op\":\"close\",\"args\":[]}\n");
    test::ScopedEnv play("VTL_STANDIN_PLAY", (m_dir / "script.txt").string());
    test::ScopedEnv record("VTL_STANDIN_RECORD", (m_dir / "record.txt").string());
    const platform::RunResult result = platform::run_captured(_launcher(), {}, 120s);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(result.out, "");

    const std::string lines = test::read_file(m_dir / "record.txt");
    std::map<std::int64_t, Value>
        answers;  // by call id: calls are served at once, so answers come in any order
    std::string user_data;
    std::size_t start = 0;
    for (std::size_t end; (end = lines.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = lines.substr(start, end - start);
        if (line.rfind("answer ", 0) == 0) {
            Value answer = parse_json(line.substr(7)).value_or(Value());
            const Value* id = answer.find("id");
            if (const auto* n = id ? std::get_if<std::int64_t>(&id->data) : nullptr)
                answers[*n] = std::move(answer);
        }
        if (line.rfind("create ", 0) == 0) user_data = line.substr(7, line.find(" check=") - 7);
    }
    // The answer to "close" may not arrive: the window can be gone first.
    ASSERT_TRUE(answers.count(1) && answers.count(2)) << lines;
    // The job record of the real bridge, and its refusal of an unknown operation.
    const Value* job = answers[1].find("value");
    ASSERT_TRUE(job && job->object()) << lines;
    EXPECT_EQ(*job->find("active"), Value(false)) << lines;
    EXPECT_EQ(*answers[2].find("ok"), Value(false));
    // The user-data folder lived in the per-user data folder and is gone: the view was closed while its
    // window stood, so the browser let go of it.
    EXPECT_EQ(fs::path(user_data).parent_path(), m_dir / "local" / "Vantorel") << lines;
    EXPECT_NE(lines.find("close parent=window"), std::string::npos) << lines;
    EXPECT_FALSE(fs::exists(user_data));
    EXPECT_FALSE(fs::exists(data / "WebView2-999999"));
    EXPECT_TRUE(fs::exists(data / "WebView2-notes" / "keep.txt"));
}

// A user-data folder whose launcher is gone but whose browser process still holds a file in it (the
// browser outlived its launcher's wait) is left as it is, and the launcher starts all the same; once that
// browser has ended, the next start sweeps the folder.
TEST_F(LauncherProgram, AnEarlierRunsFolderGoesOnceItsBrowserHasEnded) {
    const test::StandInRuntime runtime(m_dir.path(), "120.0.2210.91");
    const fs::path left = m_dir / "local" / "Vantorel" / "WebView2-999998";
    fs::create_directories(left);
    // The stand-in's browser program, holding its file there until its quit event is set.
    const std::wstring name = L"VtlEarlierBrowser-" + std::to_wstring(::GetCurrentProcessId());
    HANDLE quit = ::CreateEventW(nullptr, TRUE, FALSE, (name + L"-quit").c_str());
    HANDLE ready = ::CreateEventW(nullptr, TRUE, FALSE, (name + L"-ready").c_str());
    const fs::path browser = fs::path(VTL_BIN_DIR) / "standin" / "msedgewebview2.exe";
    std::wstring command = L"\"" + browser.wstring() + L"\" \"" + left.wstring() + L"\" " + name + L"-quit " +
                           name + L"-ready " + std::to_wstring(::GetCurrentProcessId());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(::CreateProcessW(browser.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                                 nullptr, nullptr, &startup, &info));
    HANDLE started[] = {ready, info.hProcess};
    EXPECT_EQ(::WaitForMultipleObjects(2, started, FALSE, 120'000), WAIT_OBJECT_0);
    ASSERT_TRUE(fs::exists(left / "EBWebView" / "lockfile"));
    test::write_file(m_dir / "script.txt", "post about:blank {\"id\":1,\"op\":\"close\",\"args\":[]}\n");
    test::ScopedEnv play("VTL_STANDIN_PLAY", (m_dir / "script.txt").string());

    const platform::RunResult held = platform::run_captured(_launcher(), {}, 120s);
    EXPECT_EQ(held.exit_code, 0) << held.out << held.err;
    EXPECT_TRUE(fs::exists(left / "EBWebView" / "lockfile"));

    ::SetEvent(quit);
    EXPECT_EQ(::WaitForSingleObject(info.hProcess, 120'000), WAIT_OBJECT_0);
    const platform::RunResult after = platform::run_captured(_launcher(), {}, 120s);
    EXPECT_EQ(after.exit_code, 0) << after.out << after.err;
    EXPECT_FALSE(fs::exists(left));
    for (HANDLE handle : {quit, ready, info.hProcess, info.hThread}) ::CloseHandle(handle);
}

TEST_F(LauncherProgram, UninstallAsksFirstAndADeclineChangesNothing) {
    // The test's box answers the question with No.
    test::ScopedEnv box("VANTOREL_TEST_BOX_LOG", (m_dir / "boxes.txt").string());
    test::write_file(m_dir / "local" / "Vantorel" / "settings.json", "{}");
    const platform::RunResult result = platform::run_captured(_launcher(), {"--uninstall"}, 120s);
    EXPECT_EQ(result.exit_code, 1) << result.err;
    EXPECT_EQ(test::read_file(m_dir / "boxes.txt"),
              "52\tUninstall Vantorel\tRemove Vantorel and everything in\n\nthe install folder\n\nYour "
              "settings, addons and screenshots in that folder go too. This cannot be undone.\n\f\n");
    EXPECT_TRUE(fs::exists(m_dir / "local" / "Vantorel" / "settings.json"));
}

// The quiet uninstall of the Windows build: the uninstall entry, the shortcuts in the shell's programs
// menu and desktop, the game folder and the per-user data all go, also from a game folder whose name is
// outside ASCII.
TEST_F(LauncherProgram, QuietUninstallRemovesEntryShortcutGameAndData) {
    namespace machine = core::machine;
    const fs::path menu = m_dir / "Menu" / "Programs";
    const fs::path desktop = m_dir / "OneDrive" / "Desktop";
    test::ShellFolder programs("Programs", menu);
    test::ShellFolder shown("Desktop", desktop);
    // "Jürgen/Игры/Vantorel": a player's name and a folder name in another script.
    for (const char* folder : {"Games/Vantorel", "J\xc3\xbcrgen/\xd0\x98\xd0\xb3\xd1\x80\xd1\x8b/Vantorel"}) {
        SCOPED_TRACE(folder);
        const fs::path game = m_dir.path() / path_from_utf8(folder);
        test::write_file(game / "Wow.exe", "client");
        test::write_file(game / "Data" / "common.MPQ", "archive");
        core::settings::Settings values;
        values.install_root = utf8_of(game);
        core::settings::save(values);
        test::write_file(machine::shortcut_path(menu), "shortcut");
        test::write_file(machine::shortcut_path(desktop), "shortcut");
        test::write_file(desktop / "notes.txt", "the player's");
        machine::register_uninstall(game, game / "Vantorel.exe", game / "Vantorel.ico", "1.1.3", 10);
        ASSERT_TRUE(platform::read_user_string(machine::UNINSTALL_KEY, "DisplayName").has_value());

        const platform::RunResult result =
            platform::run_captured(_launcher(), {"--uninstall", "--quiet"}, 120s);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_FALSE(fs::exists(game));
        EXPECT_FALSE(fs::exists(m_dir / "local" / "Vantorel"));
        EXPECT_FALSE(fs::exists(machine::shortcut_path(menu)));
        EXPECT_FALSE(fs::exists(machine::shortcut_path(desktop)));
        EXPECT_TRUE(fs::exists(desktop / "notes.txt"));
        EXPECT_FALSE(platform::read_user_string(machine::UNINSTALL_KEY, "DisplayName").has_value());
    }
}

// The game settings go into the shell's documents folder as one ZIP before the game folder goes.
TEST_F(LauncherProgram, QuietUninstallKeepsACopyOfTheGameSettingsInTheDocumentsFolder) {
    const fs::path game = m_dir / "Games" / "Vantorel";
    const fs::path documents = m_dir / "Papers";
    test::ShellFolder redirect("Personal", documents);
    test::write_file(game / "Wow.exe", "client");
    test::write_file(game / "WTF" / "Config.wtf", "SET locale \"enUS\"\r\n");
    core::settings::Settings values;
    values.install_root = utf8_of(game);
    core::settings::save(values);

    const platform::RunResult result = platform::run_captured(_launcher(), {"--uninstall", "--quiet"}, 120s);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_FALSE(fs::exists(game));
    std::vector<fs::path> copies;
    if (fs::is_directory(documents))
        for (const auto& entry : fs::directory_iterator(documents)) copies.push_back(entry.path());
    ASSERT_EQ(copies.size(), 1u) << result.out;
    EXPECT_TRUE(copies[0].filename().string().starts_with("Vantorel settings ")) << copies[0];
    EXPECT_EQ(result.out, "A copy of your game settings was kept in " + utf8_of(copies[0]) + ".\r\n");
    const std::string zip = test::read_file(copies[0]);
    core::addons::ZipReader reader(zip);
    ASSERT_EQ(reader.members().size(), 1u);
    EXPECT_EQ(reader.members()[0].name, "Config.wtf");
    EXPECT_EQ(reader.read(reader.members()[0]), "SET locale \"enUS\"\r\n");
}

// From inside the game folder the program cannot remove its own file: a copy in the temporary folder
// finishes the uninstall once the program has ended.
TEST_F(LauncherProgram, QuietUninstallFromInsideTheGameFolderHandsOverToATemporaryCopy) {
    namespace machine = core::machine;
    test::ScopedEnv tmp("TMP", (m_dir / "tmp").string());
    test::ScopedEnv temp("TEMP", (m_dir / "tmp").string());
    fs::create_directories(m_dir / "tmp");
    // Each hand-over copy stands in a private folder of its own, so a second uninstall never meets the
    // copy of the first.
    const auto copies = [&] {
        std::size_t n = 0;
        for (const fs::directory_entry& entry : fs::directory_iterator(m_dir / "tmp"))
            if (entry.path().filename().string().starts_with("vantorel-uninstall-") &&
                fs::is_regular_file(entry.path() / "vantorel-uninstall.exe"))
                ++n;
        return n;
    };
    for (std::size_t round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        const fs::path game = m_dir / "Games" / "Vantorel";
        test::write_file(game / "Data" / "common.MPQ", "archive");
        const fs::path inside = game / "bin" / "Vantorel.exe";
        fs::create_directories(inside.parent_path());
        fs::copy_file(_launcher(), inside);
        core::settings::Settings values;
        values.install_root = game.string();
        core::settings::save(values);
        machine::register_uninstall(game, inside, game / "Vantorel.ico", "1.1.3", 10);

        EXPECT_EQ(_run_as_shell(inside, L"--uninstall --quiet"), 0u);
        EXPECT_EQ(copies(), round);
        EXPECT_TRUE(
            test::eventually([&] { return !fs::exists(game) && !fs::exists(m_dir / "local" / "Vantorel"); }));
        EXPECT_FALSE(platform::read_user_string(machine::UNINSTALL_KEY, "DisplayName").has_value());
    }
}

}  // namespace
}  // namespace vtl
