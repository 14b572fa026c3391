#include "platform/env.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/admin.h"
#include "support/scoped_env.h"

namespace vtl::platform {
namespace {

namespace fs = std::filesystem;
using Env = std::optional<std::string>;

TEST(Env, SetButEmptyIsNotUnset) {
    test::ScopedEnv empty("VTL_TEST_VALUE", "");
    EXPECT_EQ(environment("VTL_TEST_VALUE"), "");
    test::ScopedEnv unset("VTL_TEST_VALUE", std::nullopt);
    EXPECT_EQ(environment("VTL_TEST_VALUE"), std::nullopt);
}

TEST(Env, LocalAppDataFallsBackToTheXdgDataFolder) {
    struct Case { const char* name; Env local, xdg; std::optional<fs::path> expected; };
    const Case cases[] = {{"LOCALAPPDATA first", "/l", "/x", fs::path("/l")},
                          {"empty LOCALAPPDATA", "", "/x", fs::path("/x")},
                          {"XDG only", std::nullopt, "/x", fs::path("/x")},
                          {"relative XDG ignored", std::nullopt, "x", std::nullopt},
                          {"neither", std::nullopt, std::nullopt, std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedEnv local("LOCALAPPDATA", c.local);
        test::ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        EXPECT_EQ(local_app_data(), c.expected);
    }
}

TEST(Env, HomeFollowsHomeElseTheUserDatabase) {
    {
        test::ScopedEnv home("HOME", "/somewhere/home");
        EXPECT_EQ(home_dir(), fs::path("/somewhere/home"));
    }
    test::ScopedEnv home("HOME", std::nullopt);
    EXPECT_TRUE(home_dir().is_absolute());
}

TEST(Env, ExecutableIsThisTestProgram) {
    const auto exe = executable_path();
    ASSERT_TRUE(exe);
    EXPECT_EQ(exe->filename(), "platform_tests");
}

TEST(Env, AdministratorIsRoot) { EXPECT_EQ(is_admin(), ::geteuid() == 0); }

}  // namespace
}  // namespace vtl::platform
