#include "base/text.h"

#include <gtest/gtest.h>

#include "base/utf8.h"

namespace vtl {
namespace {

// Archive names, manifest paths and realm files are compared the way the client and Windows compare
// ASCII names: only A-Z change.
TEST(AsciiLower, LowersAsciiLettersOnly) {
    EXPECT_EQ(ascii_lower("PATCH-A.MPQ"), "patch-a.mpq");
    EXPECT_EQ(ascii_lower("Patch-\xC3\x89t\xC3\xA9.MPQ"), "patch-\xC3\x89t\xC3\xA9.mpq");  // É stays É
    EXPECT_EQ(ascii_lower("[\\]^_`@{"), "[\\]^_`@{");  // neighbours of the letters are not letters
}

// Archive names are Latin-1 bytes; our text is UTF-8.
TEST(Latin1, RoundTripsThroughUtf8AndRefusesWhatLatin1CannotHold) {
    EXPECT_EQ(utf8_from_latin1("Caf\xE9 \xFF\x80"), "Caf\xC3\xA9 \xC3\xBF\xC2\x80");
    EXPECT_EQ(latin1_from_utf8("Caf\xC3\xA9 \xC3\xBF\xC2\x80"), "Caf\xE9 \xFF\x80");
    EXPECT_EQ(latin1_from_utf8("\xE2\x82\xAC"), std::nullopt);  // the euro sign is beyond U+00FF
    EXPECT_EQ(latin1_from_utf8("Caf\xE9"), std::nullopt);       // not UTF-8 at all
}

}  // namespace
}  // namespace vtl
