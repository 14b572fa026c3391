#include "platform/process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "base/text.h"
#include "support/expect_throw.h"
#include "support/fake_wow.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wine.h"

namespace vtl::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

TEST(StartDetached, RunsWithNoArgumentsInTheWorkingFolderHoldingNoneOfOurFiles) {
    VTL_LINUX_ONLY("the stand-in client lists its open files from /proc");
    TempDir dir;
    const fs::path exe = test::install_fake_wow(dir / "game");
    std::FILE* inheritable = std::fopen((dir / "open.txt").string().c_str(), "w");  // Not close-on-exec.
    ASSERT_NE(inheritable, nullptr);

    Process process = start_detached(exe, dir / "game");
    // Closed only after the start: closed any earlier, there would be nothing to inherit, and the
    // check on open_handles would pass without proving a thing.
    std::fclose(inheritable);
    EXPECT_GT(process.id(), 0);
    EXPECT_EQ(process.wait(), 0);

    const nlohmann::json record = test::fake_wow_record(dir / "game");
    EXPECT_EQ(record["arguments"], nlohmann::json::array());
    EXPECT_EQ(fs::path(record["working_dir"].get<std::string>()), dir / "game");
    EXPECT_EQ(record["open_handles"], nlohmann::json::array()) << record["open_handles"].dump();
    EXPECT_EQ(record["phase"], "exited");
}

TEST(StartDetached, PassesArgumentsAsTheyAreAndStartsAWindowsProgramThroughWine) {
    VTL_LINUX_ONLY("Wine is how Linux starts a Windows program");
    TempDir dir;
    // A stand-in Wine: a script that writes the arguments it was given, one per line.
    test::write_file(dir / "wine",
                     "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"$0.record.part\"\n"
                     "mv \"$0.record.part\" \"$0.record\"\n");
    // Without the execute bit the script could not be started as a program.
    fs::permissions(dir / "wine", fs::perms::owner_all);
    // The explicit length of 4 keeps the NUL after MZ and 0x90; built from the bare literal, the
    // string would stop before it.
    test::write_file(dir / "game/Wow.exe", std::string("MZ\x90\0", 4) + "not really a Windows program");
    const test::ScopedEnv wine("WINE", (dir / "wine").string());

    Process process = start_detached(dir / "game/Wow.exe", {"two words", "\"quoted\""}, dir / "game");
    EXPECT_EQ(process.wait(), 0);
    // $0 is the path the script was started by, so the record lands beside it as wine.record. The
    // Windows program's path comes first, then both arguments with their space and quotes intact:
    // three lines in all.
    EXPECT_EQ(test::read_file(dir / "wine.record"),
              utf8_of(dir / "game/Wow.exe") + "\ntwo words\n\"quoted\"\n");

    // A native program is started as it is, whatever WINE says.
    const fs::path native = test::install_fake_wow(dir / "native");
    EXPECT_EQ(start_detached(native, {"--x"}, dir / "native").wait(), 0);
    EXPECT_EQ(test::fake_wow_record(dir / "native")["arguments"], nlohmann::json::array({"--x"}));
}

TEST(StartDetached, PollAnswersNothingWhileRunningThenTheExitCode) {
    TempDir dir;
    // Runs until the file named by exit_when appears, then exits with 7.
    const fs::path exe =
        test::install_fake_wow(dir.path(), {{"exit_when", (dir / "stop").string()}, {"exit_code", 7}});
    Process process = start_detached(exe, dir.path());
    // No race here: the stop file does not exist yet, so the program has no reason to end.
    EXPECT_EQ(process.poll(), std::nullopt);
    test::write_file(dir / "stop", "");
    EXPECT_EQ(process.wait(), 7);
    // The system gives out a child's exit code once, and wait() has taken it. The Process must
    // therefore keep the 7 for later calls, and a move must carry it along.
    EXPECT_EQ(process.poll(), 7);
    Process moved = std::move(process);
    EXPECT_EQ(moved.poll(), 7);
}

TEST(ProcessWatch, SeesTheEndWithoutTakingTheExitCode) {
    TempDir dir;
    const fs::path exe =
        test::install_fake_wow(dir.path(), {{"exit_when", (dir / "stop").string()}, {"exit_code", 3}});
    Process process = start_detached(exe, dir.path());
    Process::Watch watch = process.watch();
    EXPECT_FALSE(watch.ended());
    test::write_file(dir / "stop", "");
    // The watch must not collect the child: if it did, the poll() below would find no exit code 3
    // left.
    watch.wait();
    EXPECT_TRUE(watch.ended());
    EXPECT_EQ(process.poll(), 3);  // The exit code is still there for the process's owner.
    EXPECT_TRUE(watch.ended());

    Process::Watch late = process.watch();  // Opened after the exit code was taken.
    EXPECT_TRUE(late.ended());
    late.wait();
    Process::Watch moved = std::move(late);
    EXPECT_TRUE(moved.ended());
}

TEST(StartDetached, FailsNamingAProgramThatCannotStart) {
    TempDir dir;
    test::expect_throw<std::system_error>([&] { start_detached(dir / "Wow.exe", dir.path()); },
                                          "cannot start " + utf8_of(dir / "Wow.exe") + "...");
    // Now the program exists and only the working folder does not, which has to surface as an
    // exception as well.
    const fs::path exe = test::install_fake_wow(dir.path());
    EXPECT_THROW(start_detached(exe, dir / "no such folder"), std::system_error);
}

TEST(WaitForProcessEnd, AnswersWhenTheProcessHasEndedOrIsNoMore) {
    using namespace std::chrono_literals;
    // This very process runs on: the wait runs out.
    EXPECT_FALSE(wait_for_process_end(current_process_id(), 200ms));

    TempDir dir;
    const fs::path exe = test::program_path("echo_args");
    // Sleeps for 1.5 seconds, so the 120 s given below are a generous limit and not the expected
    // duration.
    Process sleeper = start_detached(exe, {"--sleep", "1500"}, dir.path());
    const std::int64_t id = sleeper.id();
    EXPECT_NE(id, current_process_id());
    // It ends on its own; not yet collected, it already counts as ended.
    EXPECT_TRUE(wait_for_process_end(id, 120s));
    // On Linux an ended child keeps its id until its parent collects it, so a wait that only asked
    // whether the id exists would have run out above. This call frees the id.
    EXPECT_EQ(sleeper.wait(), 0);
    // Collected: no such process any more.
    EXPECT_TRUE(wait_for_process_end(id, 0ms));
}

TEST(ProgramNamedRunning, SeesAProgramByItsNameWhileItRuns) {
    VTL_LINUX_ONLY("Windows asks nothing of it");
    using namespace std::chrono_literals;
    TempDir dir;
    // A name of this run's own: another checkout's tests may run the same probe on this machine.
    char own[16];
    std::snprintf(own, sizeof own, "vtl-%08x", std::random_device{}());
    const std::string name = own;
    const fs::path exe = dir / name;
    fs::copy_file(test::program_path("echo_args"), exe);
    EXPECT_FALSE(program_named_running(name));
    Process probe = start_detached(exe, {"--sleep", "2000"}, dir.path());
    bool seen = false;
    for (auto end = std::chrono::steady_clock::now() + 120s; !seen && !probe.poll();) {
        seen = program_named_running(name);
        if (std::chrono::steady_clock::now() > end) break;
    }
    EXPECT_TRUE(seen);
    EXPECT_EQ(probe.wait(), 0);
    EXPECT_FALSE(program_named_running(name));
}

}  // namespace
}  // namespace vtl::platform
