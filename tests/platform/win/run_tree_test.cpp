// Captured runs and the processes the program starts in turn, as PowerShell and installers do.
#include "platform/run.h"

#include <gtest/gtest.h>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace vtl::platform {
namespace {

using namespace std::chrono_literals;

TEST(RunCapturedTree, AChildLeftHoldingTheOutputDoesNotTurnSuccessIntoATimeOut) {
    // The sleeper would hold the pipes for ten minutes; the run's own time-out is one minute.
    const RunResult run = run_captured(test::program_path("echo_args"), {"--spawn", "600000", "done"}, 60s);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "--spawn\n600000\ndone\n");
}

TEST(RunCapturedTree, ATimeOutEndsTheProgramAndWhatItStarted) {
    // Were the sleeper left alive it would hold the pipes and the call would not come back for ten minutes.
    const auto started = std::chrono::steady_clock::now();
    try {
        run_captured(test::program_path("echo_args"), {"--spawn", "600000", "--sleep", "600000"}, 500ms);
        ADD_FAILURE() << "no time-out";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::timed_out) << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 300s);
}

TEST(RunCapturedTree, RefusesBatchFiles) {
    test::TempDir dir;
    for (const char* name : {"grant.bat", "grant.CMD"}) {
        SCOPED_TRACE(name);
        test::write_file(dir / name, "@echo off\r\necho hello\r\n");
        try {
            run_captured(dir / name, {"a & b"}, 60s);
            ADD_FAILURE() << "ran a batch file";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), std::errc::invalid_argument) << e.what();
        }
    }
}

}  // namespace
}  // namespace vtl::platform
