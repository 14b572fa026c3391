#include "tools/progress.h"

#include <gtest/gtest.h>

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

TEST(CountOf, PluralUnlessOne) {
    EXPECT_EQ(count_of(1, "file"), "1 file");
    EXPECT_EQ(count_of(0, "file"), "0 files");
    EXPECT_EQ(count_of(7, "chunk object"), "7 chunk objects");
}

}  // namespace
}  // namespace vtl::tools
