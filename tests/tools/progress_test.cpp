#include "tools/progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace vtl::tools {
namespace {

// A file that grows while a build hashes it makes the bytes done pass the total measured before.
TEST(ProgressLine, NeverShowsMoreThanTheWholeWhenDonePassesTheTotal) {
    ::testing::internal::CaptureStderr();
    ProgressLine line("hashing");
    line.update(50, 100);
    line.update(130, 100);
    line.finish();
    const std::string shown = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(shown.find("hashing  50%"), std::string::npos) << shown;
    EXPECT_NE(shown.find("hashing 100%"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("130%"), std::string::npos) << shown;
}

// The time left follows the rate from the first bytes on: done so far over the time taken, applied to
// what remains. The clock is the test's, so the figures are exact.
TEST(ProgressLine, ShowsTheTimeLeftOnceTheRateIsKnown) {
    using namespace std::chrono_literals;
    const ProgressLine::Clock::time_point start{};
    ProgressLine::Clock::time_point now = start;
    struct Step {
        std::chrono::milliseconds at;
        std::uint64_t done;
        const char* line;  // the line this step prints
    };
    const Step steps[] = {
        {250ms, 100, "copying  10%  100 B / 1000 B  400 B/s  0:02 left\n"},  // 2.25 s left
        {2000ms, 500, "copying  50%  500 B / 1000 B  250 B/s  0:02 left\n"},
        {9000ms, 900, "copying  90%  900 B / 1000 B  100 B/s  0:01 left\n"},
        {100000ms, 1000, "copying 100%  1000 B / 1000 B  10 B/s  0:00 left\n"},
    };
    ::testing::internal::CaptureStderr();
    ProgressLine line("copying", [&] { return now; });
    std::string want;
    for (const Step& step : steps) {
        now = start + step.at;
        line.update(step.done, 1000);
        want += step.line;
    }
    line.finish();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), want);
}

TEST(CountOf, PluralUnlessOne) {
    EXPECT_EQ(count_of(1, "file"), "1 file");
    EXPECT_EQ(count_of(0, "file"), "0 files");
    EXPECT_EQ(count_of(7, "chunk object"), "7 chunk objects");
}

}  // namespace
}  // namespace vtl::tools
