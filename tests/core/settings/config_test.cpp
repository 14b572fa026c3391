/*
 * Checks that the settings survive storage: where the file lies, its exact form, what a damaged
 * file loads as, and what happens when several writers save at once. Each test works in its own
 * sandbox of user folders, so the real settings are not touched. Members are held as JSON values
 * and kept with the type found in the file, and only truthy and setting_text interpret them when
 * they are read. A save takes a lock, writes a temporary file and renames it over the old one,
 * which the tests on concurrency and failure depend on.
 */
#include "core/settings/config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/utf8.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/user_sandbox.h"
#include "support/wine.h"

namespace vtl::core::settings {
namespace {

namespace fs = std::filesystem;

// Every test gets its own per-user folders.
class Config : public ::testing::Test {
protected:
    test::UserSandbox temp;
    // Built from temp, so it must stay declared after it: members are initialized in the order of
    // their declaration.
    fs::path file = temp.local() / "Vantorel" / "settings.json";
};

TEST_F(Config, DataFolderIsTheAppFolderInLocalAppData) {
    EXPECT_EQ(data_dir(), temp.local() / "Vantorel");
    EXPECT_EQ(settings_path(), file);
    EXPECT_FALSE(fs::exists(data_dir()));  // Not created by asking.
}

// XDG_DATA_HOME is cleared so that it cannot supply a folder of its own. An empty LOCALAPPDATA
// must act like an unset one, otherwise the data folder would become a relative path.
TEST_F(Config, DataFolderFallsBackToTheHomeFolder) {
    test::ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    for (const std::optional<std::string>& local_value :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        SCOPED_TRACE(local_value ? "empty" : "unset");
        test::ScopedEnv unset("LOCALAPPDATA", local_value);
        EXPECT_EQ(data_dir(), temp.home() / "Vantorel");
    }
}

// Pins the file byte for byte: the order of the keys, an indent of two spaces, and no newline at
// the end. A setting that is added, moved or given another default has to be changed here as well.
TEST_F(Config, SavesTheDefaultsInTheirOrderAndForm) {
    save(Settings{});
    EXPECT_EQ(test::read_file(file),
              "{\n"
              "  \"install_root\": \"\",\n"
              "  \"account\": \"\",\n"
              "  \"remember\": false,\n"
              "  \"autologin\": false,\n"
              "  \"addons\": [],\n"
              "  \"desktop_shortcut\": true,\n"
              "  \"close_on_play\": true,\n"
              "  \"manifest_version\": \"\",\n"
              "  \"ui_valve\": false,\n"
              "  \"ui_valve_owned\": {},\n"
              "  \"snapshot_limit_mb\": 500,\n"
              "  \"wine\": \"\",\n"
              "  \"wine_prefix\": \"\",\n"
              "  \"download_limit\": 0,\n"
              "  \"proxy\": \"\"\n"
              "}");
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
}

// A file that cannot be used must give the plain defaults, with no exception and no half-loaded
// members. Several inputs hold the account "x" ahead of the damage, and it must not show up in the
// result.
TEST_F(Config, BrokenFilesLoadAsTheDefaults) {
    // Deep enough to exhaust the stack of a parser that recurses without a limit. This one is a
    // list, which would be refused anyway, so the object below repeats the depth inside a known
    // setting.
    std::string deep(100'000, '[');
    deep += std::string(100'000, ']');
    std::string deep_object = "{\"addons\":";
    for (int k = 0; k < 100'000; ++k) deep_object += "{\"a\":";
    // 100'000 braces close the nested objects and one more closes the outer object, so the text is
    // well formed and only its depth can be the reason for refusing it.
    deep_object += "0" + std::string(100'001, '}');
    // Well-formed JSON of more than 6 MiB. It is refused for its bulk alone, so settings files
    // have an upper limit below that size.
    std::string huge = "{\"account\": \"x\", \"addons\": [";
    while (huge.size() < 6 * 1024 * 1024) huge += "\"padding padding padding padding\",";
    huge += "0]}";
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {{"list", "[1, 2]"},
                          {"null", "null"},
                          {"text", "\"install_root\""},
                          {"invalid JSON", "{\"account\": \"x\",}"},
                          {"invalid UTF-8", "{\"account\": \"\xFF\"}"},
                          {"empty", ""},
                          {"several megabytes", huge},
                          {"nested a hundred thousand deep", deep},
                          {"objects nested a hundred thousand deep", deep_object}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(file, c.bytes);
        EXPECT_EQ(load(), Settings{});
    }
}

TEST_F(Config, MissingFileOrFolderInItsPlaceLoadsAsTheDefaults) {
    EXPECT_EQ(load(), Settings{});
    // Creates a folder under the name of the settings file, so the path exists but cannot be read
    // as a file.
    fs::create_directories(file);
    EXPECT_EQ(load(), Settings{});
}

// Loading does not convert: "yes" stays text, 1 stays a number and null stays null, even where the
// default is a boolean or text. Unknown keys such as zzz are dropped, and saving then writes the
// known ones in the fixed order.
TEST_F(Config, KeepsKnownMembersAsTheyAreAndDropsTheRest) {
    test::write_file(file, R"({"zzz": 1, "ui_valve": 1, "remember": "yes", "account": null,
                              "install_root": "C:\\Games\\WoW", "addons": [{"x": 2}]})");
    const Settings loaded = load();
    EXPECT_EQ(loaded.remember, Value("yes"));
    EXPECT_TRUE(truthy(loaded.remember));
    EXPECT_EQ(loaded.ui_valve, Value(1));
    EXPECT_EQ(loaded.account, Value(nullptr));
    EXPECT_EQ(setting_text(loaded.account), "");
    EXPECT_EQ(setting_text(loaded.install_root), "C:\\Games\\WoW");
    EXPECT_EQ(loaded.addons, Value(Array{Object{{"x", 2}}}));
    EXPECT_EQ(loaded.close_on_play, Value(true));  // Not in the file: the default.

    save(loaded);
    const std::string written = test::read_file(file);
    EXPECT_EQ(written.find("zzz"), std::string::npos);
    // The file's order was ui_valve, remember, account, install_root; the saved order is the settings'.
    EXPECT_LT(written.find("install_root"), written.find("account"));
    EXPECT_LT(written.find("account"), written.find("remember"));
    EXPECT_LT(written.find("remember"), written.find("ui_valve"));
    EXPECT_EQ(load(), loaded);
}

// Text counts as true by not being empty, so "" is false while "yes" above is true.
TEST_F(Config, EmptyTextRememberReadsAsFalse) {
    test::write_file(file, R"({"remember": ""})");
    EXPECT_FALSE(truthy(load().remember));
}

TEST_F(Config, DisplacedLinesThatAreNotUtf8LoadBackToTheSameBytes) {
    const std::string line("Vantorel_Core: enabled \x93quoted\x94 \xE9t\xE9");
    Settings settings;
    settings.account = "Zoë";
    settings.ui_valve_owned = Object{
        {"root", "/games/wow"},
        {"files", Object{{"WTF/Account/A/Realm/Char/AddOns.txt",
                          Object{{"created", false},
                                 {"owned", Object{{"vantorel_core", Array{text_from_bytes(line)}}}}}}}}};
    save(settings);
    const std::string written = test::read_file(file);
    EXPECT_NE(written.find(R"(enabled \udc93quoted\udc94 \udce9t\udce9)"), std::string::npos);
    EXPECT_NE(written.find(R"("Zo\u00eb")"), std::string::npos);
    // The file is pure ASCII, since other characters are escaped. The cast matters because a plain
    // char may be signed, and a byte of 0x80 or more would then pass as a negative number.
    for (const char c : written) EXPECT_LT(static_cast<unsigned char>(c), 0x80);

    const Settings loaded = load();
    EXPECT_EQ(loaded, settings);
    const Value* files = loaded.ui_valve_owned.find("files");
    ASSERT_TRUE(files);
    const Value* owned = files->find("WTF/Account/A/Realm/Char/AddOns.txt")->find("owned");
    EXPECT_EQ(bytes_from_text(*owned->find("vantorel_core")->array()->front().text()), line);
}

TEST_F(Config, SixteenConcurrentSavesLeaveOneOfThemWhole) {
    VTL_SKIP_UNDER_WINE(
        "a rename over a file that a reader holds open is refused (no POSIX rename semantics)");
    // Gives the reader a file to open from its first round on, since it counts whatever does not
    // parse as torn.
    save(Settings{});
    std::vector<Settings> records(16);
    for (std::size_t k = 0; k < records.size(); ++k) {
        records[k].account = "player" + std::to_string(k);
        // The records differ in length, from no addons to 750, so a short record written over a
        // longer one in place would leave a tail and fail to parse.
        records[k].addons = Array(k * 50, Value("addon " + std::to_string(k)));
    }
    std::atomic<bool> running{true};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (running) {
            const std::string bytes = test::read_file(file);
            if (!parse_json(bytes)) ++torn;
        }
    });
    std::vector<std::thread> writers;
    // The threads hold references into records, which is not changed again and outlives them
    // because they are joined below.
    for (const Settings& record : records)
        writers.emplace_back([&record] {
            for (int round = 0; round < 5; ++round) save(record);
        });
    for (auto& writer : writers) writer.join();
    // Cleared only after the writers have finished, so the reader watches through the last save.
    // The join below would not return without it.
    running = false;
    reader.join();
    EXPECT_EQ(torn, 0);
    const Settings final_state = load();
    // The last writer is a matter of timing, so any one record is accepted, but it has to match as
    // a whole.
    EXPECT_NE(std::find(records.begin(), records.end(), final_state), records.end());
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
}

// Two programs each add their own letter to the addons 40 times. A program that loaded, changed
// and saved without holding the lock throughout would overwrite additions of the other, and one of
// the counts would fall below 40.
TEST_F(Config, TwoProcessesChangingTheSettingsLoseNoChange) {
    Settings first;
    first.account = "kept";
    save(first);
    constexpr int EACH = 40;
    std::vector<std::thread> writers;
    // Starts at -1 so that a program that never reported cannot look like a success. Each thread
    // writes only its own element, so no lock is needed.
    std::vector<int> codes(2, -1);
    for (int k = 0; k < 2; ++k)
        writers.emplace_back([k, &codes] {
            codes[k] = test::run_program("settings_writer", {k == 0 ? "a" : "b", std::to_string(EACH)},
                                         std::chrono::seconds(120))
                           .exit_code;
        });
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(codes, (std::vector<int>{0, 0}));
    const Settings final_state = load();
    EXPECT_EQ(final_state.account, Value("kept"));
    const Array* list = final_state.addons.array();
    ASSERT_TRUE(list);
    EXPECT_EQ(std::count(list->begin(), list->end(), Value("a")), EACH);
    EXPECT_EQ(std::count(list->begin(), list->end(), Value("b")), EACH);
    // Each save wrote a temporary file of its own and renamed it; none is left.
    for (const fs::directory_entry& entry : fs::directory_iterator(data_dir()))
        EXPECT_FALSE(entry.path().string().ends_with(".tmp")) << entry.path();
}

TEST_F(Config, FailedSaveLeavesThePreviousFileIntact) {
    Settings first;
    first.account = "first";
    save(first);
    const std::string before = test::read_file(file);
    // A folder put in place of the lock file makes taking the lock fail. Any lock file from the
    // first save has to go first, because the folder needs its name.
    fs::remove(settings_lock_path());
    fs::create_directories(settings_lock_path());  // The settings lock cannot be taken.
    Settings second;
    second.account = "second";
    // The failure must reach the caller as an exception, and it must come before the settings file
    // is touched, as the comparison of bytes below shows.
    EXPECT_THROW(save(second), std::system_error);
    EXPECT_EQ(test::read_file(file), before);
}

TEST_F(Config, SaveFailsWhenTheDataFolderCannotBeMade) {
    test::write_file(temp.local() / "Vantorel", "a file where the folder should be");
    // Errors from the filesystem library derive from std::system_error, so this also covers a
    // failed attempt to create the folder.
    EXPECT_THROW(save(Settings{}), std::system_error);
}

// A folder named Wow.exe does not count as an installed game, and neither does a path that does
// not exist.
TEST_F(Config, InstalledNeedsTheGameExecutableAsAFile) {
    test::write_file(temp / "game/Wow.exe", "MZ");
    fs::create_directories(temp / "folder/Wow.exe");
    EXPECT_TRUE(installed(temp / "game"));
    EXPECT_FALSE(installed(temp / "folder"));
    EXPECT_FALSE(installed(temp / "nothing"));
    EXPECT_EQ(game_exe(temp / "game"), temp / "game/Wow.exe");

    const fs::path cwd = fs::current_path();
    fs::current_path(temp / "game");  // Wow.exe is in the current folder, yet empty text is no install.
    EXPECT_FALSE(installed(""));
    // The current folder belongs to the whole process, so it is put back for the tests that
    // follow. The check above does not end the test when it fails, so this line is still reached.
    fs::current_path(cwd);
}

// The lookup returns a pointer into the given settings, so writing through it changes the member
// itself. An unknown key gives null, which callers have to check before they use the pointer.
TEST_F(Config, SettingsAreFoundByTheirKeys) {
    Settings settings;
    ASSERT_TRUE(setting(settings, "ui_valve"));
    *setting(settings, "ui_valve") = true;
    EXPECT_EQ(settings.ui_valve, Value(true));
    EXPECT_FALSE(setting(settings, "unknown"));
    // Ties the list of keys to the lookup: a key added to SETTING_KEYS without a member behind it
    // fails here.
    for (std::string_view key : SETTING_KEYS) EXPECT_TRUE(setting(settings, key)) << key;
    EXPECT_EQ(INTERNAL[0], "ui_valve_owned");
}

// The addresses are joined by plain concatenation, so the base must end in a slash. The version is
// pinned as well and has to be raised here together with the constant.
TEST(BuildConstants, EndpointsFollowTheCdnBase) {
    EXPECT_EQ(CDN_BASE.back(), '/');
    EXPECT_EQ(MANIFEST_URL, std::string(CDN_BASE) + "manifest.json");
    EXPECT_EQ(LAUNCHER_URL, std::string(CDN_BASE) + "launcher.json");
    EXPECT_EQ(APP_VERSION, "1.1.3");
    EXPECT_EQ(GAME_EXE, "Wow.exe");
}

}  // namespace
}  // namespace vtl::core::settings
