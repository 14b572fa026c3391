// The launcher as the Debian package installs it: started from PATH on a virtual display, it opens its
// window and shows the page. Runs only where the package is installed and VTL_INSTALLED_LAUNCHER names
// its program; ./test.sh builds the package with cpack, installs it with apt-get, runs this test and
// removes the package again.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "main/user_world.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

namespace vtl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(InstalledPackage, TheLauncherOnPathShowsItsPage) {
    const char* named = std::getenv("VTL_INSTALLED_LAUNCHER");
    if (!named || !*named) GTEST_SKIP() << "VTL_INSTALLED_LAUNCHER names no installed launcher";
    if (const auto missing = test::display_missing()) GTEST_SKIP() << *missing;
    test::UserWorld world;
    test::ScopedEnv page("VANTOREL_WEB_DIR", std::nullopt);  // the page the package installed
    // The release build's CDN is not for tests: its requests go to a closed port on this machine.
    test::ScopedEnv proxy("https_proxy", "http://127.0.0.1:9");
    test::ScopedEnv upper_proxy("HTTPS_PROXY", "http://127.0.0.1:9");
    test::Xvfb display;
    const fs::path log = world.path("launcher.log");
    test::ChildProcess launcher({named}, log);

    ASSERT_TRUE(test::eventually([&] { return display.has_window("Vantorel"); }, 120s, 100ms))
        << test::read_file(log);
    // The page paints: the launcher's dark background over much of the screen, and its art and text in
    // many colours (an empty web view would be one colour).
    const fs::path shot = fs::path(VTL_BIN_DIR) / ".." / "test-artifacts" / "package-window.png";
    fs::create_directories(shot.parent_path());
    test::Xvfb::Shot facts;
    test::eventually(
        [&] {
            facts = display.screenshot(shot, "#060a12");
            return facts.share > 0.05 && facts.colours > 50u;
        },
        60s, 200ms);
    EXPECT_GT(facts.share, 0.05);
    EXPECT_GT(facts.colours, 50u) << test::read_file(log);
    EXPECT_TRUE(launcher.running()) << test::read_file(log);
}

}  // namespace
}  // namespace vtl
