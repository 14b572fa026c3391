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

// Keys and signatures travel as hexadecimal text.
TEST(Hex, RoundTripsAndRefusesWhatIsNotHexadecimal) {
    EXPECT_EQ(hex_of(std::string("\x00\x7f\x80\xff", 4)), "007f80ff");
    EXPECT_EQ(bytes_of_hex("007F80ff"), std::string("\x00\x7f\x80\xff", 4));
    EXPECT_EQ(bytes_of_hex(""), "");
    for (const char* bad : {"0", "0g", "zz", " 00", "00\n", "+1"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(bytes_of_hex(bad), std::nullopt);
    }
}

}  // namespace
}  // namespace vtl
