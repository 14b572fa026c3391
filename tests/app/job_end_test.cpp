#include "app/job_end.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/notify.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wine.h"

namespace vtl::app {
namespace {

using namespace std::chrono_literals;

std::string _text(const std::filesystem::path& file) {
    return std::filesystem::exists(file) ? test::read_file(file) : std::string();
}

JobRecord _ended(std::string kind, std::string finished, std::string error) {
    JobRecord job;
    job.kind = std::move(kind);
    job.finished = std::move(finished);
    job.error = std::move(error);
    return job;
}

TEST(JobEnd, TheSentenceSaysTheOutcomeOrTheFirstSentenceOfTheError) {
    struct Case {
        JobRecord job;
        std::optional<std::string> text;
    };
    JobRecord running = _ended("install", "", "");
    running.active = true;
    const Case cases[] = {
        {_ended("install", "install", ""), "The game is installed."},
        {_ended("verify", "verify", ""), "The game is installed."},
        {_ended("repair", "repair", ""), "The game is installed."},
        {_ended("update", "update", ""), "The update is done."},
        {_ended("addons", "addons", ""), "The update is done."},
        {_ended(
             "update", "",
             "The realm's download server (https://cdn.example/) cannot be reached, so Data/a.MPQ could not "
             "be downloaded. Check your internet connection, then try again."),
         "The realm's download server (https://cdn.example/) cannot be reached, so Data/a.MPQ could not be "
         "downloaded."},
        {_ended("install", "", "Wow.exe is in use"), "Wow.exe is in use"},
        {_ended("install", "", "Cancelled."), std::nullopt},
        {_ended("launcher", "launcher", ""), std::nullopt},
        {running, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.job.kind + " / " + c.job.error);
        EXPECT_EQ(ending_text(c.job), c.text);
    }
}

// The notification goes to the session bus that the environment names; with none there, nothing is
// shown and nothing fails. (Windows has no such service: false, and the bus part is skipped.)
TEST(DesktopNotification, GoesToTheSessionBusAndIsNothingWithoutOne) {
    test::TempDir dir;
    {
        const test::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
        EXPECT_FALSE(platform::notify_desktop("The game is installed."));
    }
    VTL_LINUX_ONLY("the desktop's notification service on a session bus");
    if (!std::filesystem::exists("/usr/bin/dbus-daemon") || !std::filesystem::exists("/usr/bin/dbus-monitor"))
        GTEST_SKIP() << "dbus-daemon or dbus-monitor is not installed";
    // A private session bus, and a monitor of every call on it.
    const std::string address = "unix:path=" + (dir / "bus").string();
    test::ChildProcess bus({"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=" + address},
                           dir / "bus.log");
    ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(dir / "bus"); }, 60s, 20ms));
    test::ChildProcess monitor({"/usr/bin/dbus-monitor", "--address", address, "--monitor"},
                               dir / "monitor.log");
    ASSERT_TRUE(test::eventually(
        [&] { return _text(dir / "monitor.log").find("NameAcquired") != std::string::npos; }, 60s, 20ms))
        << _text(dir / "monitor.log");
    const test::ScopedEnv on_bus("DBUS_SESSION_BUS_ADDRESS", address);
    // Nothing on this bus serves notifications: the call is refused, and that is no failure either.
    EXPECT_FALSE(platform::notify_desktop("The update is done."));
    ASSERT_TRUE(test::eventually(
        [&] { return _text(dir / "monitor.log").find("The update is done.") != std::string::npos; }, 60s,
        20ms));
    const std::string seen = _text(dir / "monitor.log");
    EXPECT_NE(seen.find("interface=org.freedesktop.Notifications; member=Notify"), std::string::npos) << seen;
    EXPECT_NE(seen.find("string \"Vantorel\""), std::string::npos) << seen;
}
}  // namespace
}  // namespace vtl::app
