#include "platform/lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "support/temp_dir.h"
#include "support/wine.h"

namespace vtl::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

TEST(FileLock, OneHolderAtATimeUntilItLetsGo) {
    TempDir dir;
    const fs::path path = dir / "folder.lock";
    std::optional<FileLock> first = FileLock::try_acquire(path);
    ASSERT_TRUE(first);
    EXPECT_FALSE(FileLock::try_acquire(path));  // A second holder, even in the same process.
    // A waiting holder gets the lock once the first lets go.
    auto waiting = std::async(std::launch::async, [&] { return FileLock::acquire(path); });
    EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
    first.reset();
    EXPECT_EQ(waiting.wait_for(60s), std::future_status::ready);
    const FileLock second = waiting.get();
    EXPECT_FALSE(FileLock::try_acquire(path));
    EXPECT_TRUE(fs::is_regular_file(path));  // The lock file stays.
}

TEST(FileLock, RefusesALinkOrAFolderAtItsName) {
    TempDir dir;
    fs::create_directories(dir / "folder.lock");
    EXPECT_THROW(FileLock::try_acquire(dir / "folder.lock"), std::system_error);
    if (!test::under_wine()) {
        test::write_file(dir / "target", "keep");
        fs::create_symlink(dir / "target", dir / "link.lock");
        EXPECT_THROW(FileLock::try_acquire(dir / "link.lock"), std::system_error);
        EXPECT_EQ(test::read_file(dir / "target"), "keep");
    }
}

TEST(InstanceGuard, ALaterStartFindsTheGuardTakenAndAsksForTheWindow) {
    TempDir dir;
    const fs::path lock = dir / "launcher.lock";
    std::optional<InstanceGuard> guard = InstanceGuard::claim(lock);
    ASSERT_TRUE(guard);
    EXPECT_FALSE(InstanceGuard::claim(lock));
    std::promise<void> asked;
    std::atomic<int> requests{0};
    guard->serve([&] {
        if (requests.fetch_add(1) == 0) asked.set_value();
    });
    EXPECT_TRUE(ask_for_window(lock));
    EXPECT_EQ(asked.get_future().wait_for(60s), std::future_status::ready);
    guard.reset();
    // Once the holder has gone, the guard can be taken again and no one answers a request.
    EXPECT_TRUE(InstanceGuard::claim(lock));
}

TEST(InstanceGuard, ARequestWithNoHolderIsNotDelivered) {
    TempDir dir;
    EXPECT_FALSE(ask_for_window(dir / "launcher.lock"));
}

}  // namespace
}  // namespace vtl::platform
