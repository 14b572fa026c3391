// The desktop notification of the Linux window layer: a private session bus (dbus-daemon) watched by
// dbus-monitor, which sees every call on it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/notify.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vtl::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string _text(const fs::path& file) { return fs::exists(file) ? test::read_file(file) : std::string(); }

// A session bus of the test's own, and a monitor that logs every call on it.
class PrivateBus {
public:
    PrivateBus()
        : m_address("unix:path=" + (m_dir / "bus").string()),
          m_bus({"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=" + m_address},
                m_dir / "bus.log") {
        if (!test::eventually([&] { return fs::exists(m_dir / "bus"); }, 60s, 20ms))
            throw std::runtime_error("dbus-daemon did not start: " + _text(m_dir / "bus.log"));
        m_monitor = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{"/usr/bin/dbus-monitor", "--address", m_address, "--monitor"},
            m_dir / "monitor.log");
        if (!test::eventually([&] { return log().find("NameAcquired") != std::string::npos; }, 60s, 20ms))
            throw std::runtime_error("dbus-monitor did not start: " + log());
    }
    const std::string& address() const { return m_address; }
    std::string log() const { return _text(m_dir / "monitor.log"); }
    /// True once a call holding `text` has been seen on the bus, within a minute.
    bool saw(const std::string& text) const {
        return test::eventually([&] { return log().find(text) != std::string::npos; }, 60s, 20ms);
    }

private:
    test::TempDir m_dir;
    std::string m_address;
    test::ChildProcess m_bus;
    std::unique_ptr<test::ChildProcess> m_monitor;
};

bool _have_dbus() { return fs::exists("/usr/bin/dbus-daemon") && fs::exists("/usr/bin/dbus-monitor"); }

// The notification goes to the session bus that the environment names; with none there, nothing is
// shown and nothing fails.
TEST(DesktopNotification, GoesToTheSessionBusAndIsNothingWithoutOne) {
    test::TempDir dir;
    {
        const test::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
        EXPECT_FALSE(notify_desktop("The game is installed."));
    }
    if (!_have_dbus()) GTEST_SKIP() << "dbus-daemon or dbus-monitor is not installed";
    const PrivateBus bus;
    const test::ScopedEnv on_bus("DBUS_SESSION_BUS_ADDRESS", bus.address());
    // Nothing on this bus serves notifications: the call is refused, and that is no failure either.
    EXPECT_FALSE(notify_desktop("The update is done."));
    ASSERT_TRUE(bus.saw("The update is done.")) << bus.log();
    EXPECT_NE(bus.log().find("interface=org.freedesktop.Notifications; member=Notify"), std::string::npos)
        << bus.log();
    EXPECT_NE(bus.log().find("string \"Vantorel\""), std::string::npos) << bus.log();
}

}  // namespace
}  // namespace vtl::platform
