// Starting a game client through the shell, as Play does for a client marked "Run as administrator".
// Wine runs every program as an administrator and never answers error 740, so the fallback itself is
// started directly here; the switch to it is on the real-Windows checklist.
#include "platform/process.h"

#include <gtest/gtest.h>

#include "support/fake_wow.h"
#include "support/temp_dir.h"

namespace vtl::platform {
namespace {

namespace fs = std::filesystem;

TEST(StartThroughShell, PassesArgumentsAndFolderAndTheProcessCanBeWatched) {
    test::TempDir dir;
    const fs::path exe = test::install_fake_wow(dir / "World of Games", {{"exit_code", 5}});
    Process process = detail::start_through_shell(exe, {"two words", "\"quoted\""}, dir / "World of Games");
    Process::Watch watch = process.watch();
    watch.wait();
    EXPECT_TRUE(watch.ended());
    EXPECT_EQ(process.wait(), 5);
    EXPECT_GT(process.id(), 0);
    const nlohmann::json record = test::fake_wow_record(dir / "World of Games");
    EXPECT_EQ(record["arguments"], nlohmann::json::array({"two words", "\"quoted\""}));
    EXPECT_EQ(fs::path(record["working_dir"].get<std::string>()), dir / "World of Games");
}

}  // namespace
}  // namespace vtl::platform
