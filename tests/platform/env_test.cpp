/*
 * Checks how environment variables are read and set, and how the data, home and documents folders,
 * the program's own path and the administrator check come out on each platform. Tests put
 * variables in place with ScopedEnv objects and then call the function, so the answer rests on
 * those values and not on the machine's own. Where Windows and Linux differ, drive_letter_paths()
 * decides which tests run and the others skip.
 */
#include "platform/env.h"

#include <gtest/gtest.h>

#include "platform/admin.h"
#include "platform/volumes.h"
#include "support/other_user.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vtl::platform {
namespace {

namespace fs = std::filesystem;
using Env = std::optional<std::string>;

TEST(Env, SetButEmptyIsNotUnset) {
    test::ScopedEnv empty("VTL_TEST_VALUE", "");
    EXPECT_EQ(environment("VTL_TEST_VALUE"), "");
    // Both guards hold the same variable and live to the end of the test; they are destroyed in
    // reverse order, so the unset one unwinds first.
    test::ScopedEnv unset("VTL_TEST_VALUE", std::nullopt);
    EXPECT_EQ(environment("VTL_TEST_VALUE"), std::nullopt);
}

TEST(Env, SetEnvironmentIsReadBack) {
    // Starting from unset, the values read back below can only come from set_environment.
    test::ScopedEnv restore("VTL_TEST_SET", std::nullopt);
    // The value holds a two-byte UTF-8 character, spaces and an equals sign, all of which must
    // survive the round trip.
    set_environment("VTL_TEST_SET", "caf\xc3\xa9 = 1");
    EXPECT_EQ(environment("VTL_TEST_SET"), "caf\xc3\xa9 = 1");
    set_environment("VTL_TEST_SET", "");
    EXPECT_EQ(environment("VTL_TEST_SET"), "");
}

TEST(Env, LocalAppDataFallsBackToTheXdgDataFolder) {
    if (drive_letter_paths()) GTEST_SKIP() << "the XDG folders are Linux's";
    struct Case {
        const char* name;
        Env local, xdg;
        std::optional<fs::path> expected;
    };
    // An empty LOCALAPPDATA counts as absent here, so "/x" wins. A relative "x" gives no folder at
    // all instead of one under the working directory.
    const Case cases[] = {{"LOCALAPPDATA first", "/l", "/x", fs::path("/l")},
                          {"empty LOCALAPPDATA", "", "/x", fs::path("/x")},
                          {"XDG only", std::nullopt, "/x", fs::path("/x")},
                          {"relative XDG ignored", std::nullopt, "x", std::nullopt},
                          {"neither", std::nullopt, std::nullopt, std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both variables are set or unset in each case, so neither can leak in from the account
        // that runs the tests.
        test::ScopedEnv local("LOCALAPPDATA", c.local);
        test::ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        EXPECT_EQ(local_app_data(), c.expected);
    }
}

TEST(Env, LocalAppDataIsTheVariableOnWindows) {
    if (!drive_letter_paths()) GTEST_SKIP() << "Windows only";
    {
        test::ScopedEnv local("LOCALAPPDATA", "C:\\Users\\p\\AppData\\Local");
        EXPECT_EQ(local_app_data(), fs::path("C:\\Users\\p\\AppData\\Local"));
    }
    test::ScopedEnv local("LOCALAPPDATA", std::nullopt);
    EXPECT_EQ(local_app_data(), std::nullopt);
}

TEST(Env, HomeIsTheProfileFolderOnWindows) {
    if (!drive_letter_paths()) GTEST_SKIP() << "Windows only";
    {
        test::ScopedEnv profile("USERPROFILE", "D:\\Profiles\\caf\xc3\xa9");
        // The bytes C3 A9 must arrive as the one character U+00E9. The wide literal keeps the
        // expected path independent of the code page.
        EXPECT_EQ(home_dir(), fs::path(L"D:\\Profiles\\caf\u00e9"));
    }
    test::ScopedEnv profile("USERPROFILE", std::nullopt);
    EXPECT_TRUE(home_dir().is_absolute());  // From the shell's known folders.
}

TEST(Env, HomeFollowsHomeElseTheUserDatabase) {
    if (drive_letter_paths()) GTEST_SKIP() << "HOME and the user database are Linux's";
    {
        test::ScopedEnv home("HOME", "/somewhere/home");
        EXPECT_EQ(home_dir(), fs::path("/somewhere/home"));
    }
    test::ScopedEnv home("HOME", std::nullopt);
    EXPECT_TRUE(home_dir().is_absolute());
}

TEST(Env, DocumentsIsTheConfiguredFolderElseDocumentsInTheHomeFolder) {
    if (drive_letter_paths()) GTEST_SKIP() << "the XDG folders are Linux's";
    if (!fs::exists("/usr/bin/xdg-user-dir")) GTEST_SKIP() << "xdg-user-dir is not installed";
    struct Case {
        const char* name;
        const char* config;  // user-dirs.dirs; nullptr: none
        const char* expected;
    };
    // Setting the folder to the home folder itself is how xdg-user-dirs marks it as disabled, so
    // the answer is Documents, not the bare home folder.
    const Case cases[] = {{"no configuration", nullptr, "home/Documents"},
                          {"a configured folder", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n", "home/Papers"},
                          {"the home folder itself", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n", "home/Documents"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::ScopedEnv home("HOME", (dir / "home").string());
        test::ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").string());
        // Only the home folder is made: neither Documents nor Papers exists, and the path must be
        // answered all the same.
        fs::create_directories(dir / "home");
        if (c.config) test::write_file(dir / "config" / "user-dirs.dirs", c.config);
        EXPECT_EQ(documents_dir(), dir / c.expected);
    }
}

TEST(Env, ExecutableIsThisTestProgram) {
    const auto exe = executable_path();
    ASSERT_TRUE(exe);
    // Compares the files themselves, so two spellings of one path still match.
    EXPECT_TRUE(fs::equivalent(*exe, test::program_path("platform_tests")));
}

TEST(Env, AdministratorIsRoot) {
    if (drive_letter_paths()) GTEST_SKIP() << "root is Linux's administrator";
    EXPECT_EQ(is_admin(), test::can_switch_user());
}

}  // namespace
}  // namespace vtl::platform
