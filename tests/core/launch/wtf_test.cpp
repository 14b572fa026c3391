/*
 * Pins down how a config text made of SET lines is read, written and edited. Parsing sorts each
 * line that is not blank into either a name and value pair or a list of other lines, and
 * formatting joins both lists back into text while refusing input that would not read back the
 * same. The table helpers then look up, change and drop pairs in a plain vector. The white space
 * cases come first, and the parser cases expect the same Unicode set between the parts of a line.
 */
#include "core/launch/wtf.h"
#include "base/text.h"

#include <gtest/gtest.h>

namespace vtl::core::launch {
namespace {

TEST(WtfWhiteSpace, FollowsUnicodeWhiteSpaceAndLeavesTheByteOrderMarkOut) {
    // U+2000 and U+200A are the two ends of one run of space characters, so an off-by-one in a
    // range check shows here.
    for (char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029,
                       0x202F, 0x205F, 0x3000})
        EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
    // U+200B sits just past that run and lacks the property despite being a "space" by name.
    // U+FFFD is what decoders commonly put in place of broken bytes, so it must not count either,
    // or trimming could eat damaged text.
    for (char32_t c : {0x00, 0x08, 0x1C, 0x1F, 0x41, 0x200B, 0xFEFF, 0xFFFD})
        EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
}

TEST(WtfWhiteSpace, TrimsUnicodeWhiteSpaceButNotBrokenBytes) {
    struct Case {
        const char* name;
        std::string_view text, trimmed;
    };
    // C0 A0 would decode to U+0020 in a decoder that accepts overlong forms. In the truncated case
    // E2 80 still waits for a third byte, but the blank after it is no continuation byte, so only
    // the blank goes.
    const Case cases[] = {
        {"ascii", " \t a b \r\n", "a b"},
        {"no-break and ideographic spaces", "\xC2\xA0x\xE3\x80\x80", "x"},
        {"byte-order mark stays", "\xEF\xBB\xBF x ", "\xEF\xBB\xBF x"},
        {"overlong space is no space", "\xC0\xA0x", "\xC0\xA0x"},
        {"truncated sequence then space", "x\xE2\x80 ", "x\xE2\x80"},
        {"only white space", " \xE2\x80\xA8 ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trim_white_space(c.text), c.trimmed);
    }
}

TEST(WtfParse, ReadsCvarLinesByTheirGrammar) {
    struct Case {
        const char* name;
        std::string_view line;
        bool cvar;
        std::string_view cvar_name, value;
    };
    // The value runs to the last quote of the line, so three quotes in a row give a value of one
    // quote. Some literals are split because a hex escape swallows every hex digit after it:
    // "\xA0a" would be one character.
    const Case cases[] = {
        {"plain", "SET realmList \"logon.example\"", true, "realmList", "logon.example"},
        {"empty value", "SET a \"\"", true, "a", ""},
        {"leading and trailing white space", " \t SET a \"1\" \t", true, "a", "1"},
        {"Unicode white space between parts",
         "\xE2\x80\x83SET\xC2\xA0"
         "a\xE3\x80\x80\"1\"\xE2\x80\xA8",
         true, "a", "1"},
        {"value up to the last quote", "SET a \"x\"y\"", true, "a", "x\"y"},
        {"three quotes", "SET a \"\"\"", true, "a", "\""},
        {"quote inside the name", "SET a\"b \"1\"", true, "a\"b", "1"},
        {"invalid bytes in the value", "SET a \"\xFF\xFE\"", true, "a", "\xFF\xFE"},
        {"lower-case set", "set a \"1\"", false, "", ""},
        {"mixed-case set", "Set a \"1\"", false, "", ""},
        {"no white space after SET", "SETa \"1\"", false, "", ""},
        {"no white space before the value", "SET a\"1\"", false, "", ""},
        {"word after the closing quote", "SET a \"1\" b", false, "", ""},
        {"one quote only", "SET a \"1", false, "", ""},
        {"value without quotes", "SET a 1", false, "", ""},
        {"no name", "SET  \"1\"", false, "", ""},
        {"byte-order mark in front", "\xEF\xBB\xBFSET a \"1\"", false, "", ""},
        {"overlong space is no separator",
         "SET\xC0\xA0"
         "a \"1\"",
         false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WtfText text = parse_config_wtf(c.line);
        if (c.cvar) {
            // A wrong count must stop the test here, since indexing an empty vector is undefined.
            ASSERT_EQ(text.cvars.size(), 1u);
            EXPECT_EQ(text.cvars[0].name, c.cvar_name);
            EXPECT_EQ(text.cvars[0].value, c.value);
            EXPECT_TRUE(text.other_lines.empty());
        } else {
            EXPECT_TRUE(text.cvars.empty());
            // A rejected line is kept byte for byte, including a byte-order mark or odd spacing.
            EXPECT_EQ(text.other_lines, std::vector<std::string>{std::string(c.line)});
        }
    }
}

TEST(WtfParse, SplitsAtLfCrAndCrLfAndDropsBlankLines) {
    // After d come an empty line, one of blank and tab, and one holding only a no-break space; all
    // three vanish. The final "e" counts although no line end follows it.
    const WtfText text = parse_config_wtf("a\nb\r\nc\rd\n\r\n \t\r\xC2\xA0\ne");
    EXPECT_EQ(text.other_lines, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
}

TEST(WtfFormat, RefusesWhatWouldNotReadBack) {
    // A line break in a value or in another line would come back as two lines, and a blank in a
    // name would end the name early.
    EXPECT_THROW(format_config_wtf({{"a", "1\r\n"}}, {}), std::invalid_argument);
    EXPECT_THROW(format_config_wtf({{"a b", "1"}}, {}), std::invalid_argument);
    EXPECT_THROW(format_config_wtf({{"", "1"}}, {}), std::invalid_argument);
    EXPECT_THROW(format_config_wtf({}, {"x\ny"}), std::invalid_argument);
    // An inner quote is accepted because reading goes on to the last quote. The other lines come
    // before the cvars, and each line ends in CR LF.
    EXPECT_EQ(format_config_wtf({{"a", "x\"y"}}, {"# note"}), "# note\r\nSET a \"x\"y\"\r\n");
}

TEST(WtfTable, SetKeepsPositionAndEraseAnswersWhetherItWasThere) {
    CvarTable table{{"a", "1"}, {"b", "2"}};
    set_cvar(table, "a", "3");
    set_cvar(table, "c", "4");
    EXPECT_EQ(*find_cvar(table, "a"), "3");
    // A name not yet in the table goes to the end; a known one only gets its new value.
    EXPECT_EQ(table.back().name, "c");
    EXPECT_TRUE(erase_cvar(table, "b"));
    EXPECT_FALSE(erase_cvar(table, "b"));
    EXPECT_EQ(find_cvar(table, "b"), nullptr);
    // Two pairs, plus c, minus b: the second erase must not have taken another entry.
    EXPECT_EQ(table.size(), 2u);
}

}  // namespace
}  // namespace vtl::core::launch
