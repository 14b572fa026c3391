#include "platform/run.h"

#include <gtest/gtest.h>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace vtl::platform {
namespace {

using namespace std::chrono_literals;

TEST(RunCaptured, PassesArgumentsUnchangedAndSeparatesTheStreams) {
    const std::vector<std::string> args = {"plain",
                                           "two words",
                                           "",
                                           "quote\"inside",
                                           "trailing\\",
                                           "back\\\\\"slash",
                                           "caf\xc3\xa9 \xe2\x82\xac",
                                           "--exit",
                                           "7"};
    const RunResult run = test::run_program("echo_args", args);
    std::string expected;
    for (const std::string& a : args) expected += a + "\n";
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, "err\n");
    EXPECT_EQ(run.exit_code, 7);
}

TEST(RunCaptured, CollectsLargeOutputWithoutBlocking) {
    const RunResult run = test::run_program("echo_args", {"--fill", "1000000"});
    EXPECT_EQ(run.out.size(), std::string("--fill\n1000000\n").size() + 1000000u);
    EXPECT_EQ(run.exit_code, 0);
}

TEST(RunCaptured, RunsInTheGivenFolder) {
    test::TempDir dir;
    const RunResult run = run_captured(test::program_path("echo_args"), {"x"}, 60s, dir.path());
    EXPECT_EQ(run.exit_code, 0);
}

TEST(RunCaptured, EndsAProgramThatOutlivesTheTimeOut) {
    try {
        run_captured(test::program_path("echo_args"), {"--sleep", "30000"}, 300ms);
        ADD_FAILURE() << "no time-out";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::timed_out) << e.what();
    }
}

TEST(RunCaptured, MissingProgramIsAnError) {
    test::TempDir dir;
    EXPECT_THROW(run_captured(dir / "missing", {}, 60s), std::system_error);
}

}  // namespace
}  // namespace vtl::platform
