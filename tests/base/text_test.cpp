#include "base/text.h"

#include <gtest/gtest.h>

namespace vtl {
namespace {

// Archive names, manifest paths and realm files are compared the way the client and Windows compare
// ASCII names: only A-Z change.
TEST(AsciiLower, LowersAsciiLettersOnly) {
    EXPECT_EQ(ascii_lower("PATCH-A.MPQ"), "patch-a.mpq");
    EXPECT_EQ(ascii_lower("Patch-\xC3\x89t\xC3\xA9.MPQ"), "patch-\xC3\x89t\xC3\xA9.mpq");  // É stays É
    EXPECT_EQ(ascii_lower("[\\]^_`@{"), "[\\]^_`@{");  // neighbours of the letters are not letters
}

}  // namespace
}  // namespace vtl
