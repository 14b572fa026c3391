#include "platform/run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/eventually.h"
#include "support/expect_throw.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace vtl::platform {
namespace {

using namespace std::chrono_literals;

// Whether a sleeper started with "--sleep `ms`" still runs, where the system lets us look (/proc).
bool _sleeping(const std::string& ms) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        // A process that ends meanwhile reads as empty; its read then fails with "No such process",
        // which the stream's buffer throws.
        std::string line;
        try {
            std::ifstream file(entry.path() / "cmdline", std::ios::binary);
            line.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        } catch (const std::ios_base::failure&) {
            continue;
        }
        if (line.find(std::string("--sleep\0", 8) + ms + '\0') != std::string::npos) return true;
    }
    return false;
}

TEST(RunCaptured, PassesArgumentsUnchangedAndSeparatesTheStreams) {
    // Forms that suffer when arguments are joined into one command line, as on Windows: spaces, an
    // empty argument, quotes, backslashes at the end or before a quote, and UTF-8 bytes. The last
    // two are both echoed and obeyed, hence exit code 7.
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
    // The echoed arguments take 7 + 8 bytes, so 1000015 are expected. That is far more than a pipe
    // usually holds: waiting for the exit before reading would block both sides.
    EXPECT_EQ(run.out.size(), std::string("--fill\n1000000\n").size() + 1000000u);
    EXPECT_EQ(run.exit_code, 0);
}

TEST(RunCaptured, RunsInTheGivenFolder) {
    test::TempDir dir;
    const RunResult run = run_captured(test::program_path("echo_args"), {"x"}, 60s, dir.path());
    EXPECT_EQ(run.exit_code, 0);
}

TEST(RunCaptured, EndsAProgramThatOutlivesTheTimeOut) {
    test::expect_system_error(
        [&] {
            run_captured(test::program_path("echo_args"), {"--sleep", "30000"}, 300ms);
        },
        std::errc::timed_out);
}

// Programs that start others in turn, as PowerShell and installers do: what they leave running ends
// with them. The sleeper each one starts would hold the pipes for ten minutes.
TEST(RunCaptured, AChildLeftHoldingTheOutputDoesNotTurnSuccessIntoATimeOut) {
    const auto started = std::chrono::steady_clock::now();
    // The program ends at once, but its sleeper still holds the pipe: reading until the end of the
    // output would run into the 60 s limit.
    const RunResult run = run_captured(test::program_path("echo_args"), {"--spawn", "600000", "done"}, 60s);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "--spawn\n600000\ndone\n");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << "the sleeper was waited for";
    // Looks again for up to 30 s, as an ended process may stay listed for a moment.
    EXPECT_TRUE(test::eventually([] { return !_sleeping("600000"); }, 30s, 50ms));
}

TEST(RunCaptured, ATimeOutEndsTheProgramAndWhatItStarted) {
    test::expect_system_error(
        [&] {
            run_captured(test::program_path("echo_args"), {"--spawn", "600001", "--sleep", "600000"}, 500ms);
        },
        std::errc::timed_out);
    EXPECT_TRUE(test::eventually([] { return !_sleeping("600001"); }, 30s, 50ms));
}

TEST(RunCaptured, MissingProgramIsAnError) {
    test::TempDir dir;
    EXPECT_THROW(run_captured(dir / "missing", {}, 60s), std::system_error);
}

}  // namespace
}  // namespace vtl::platform
