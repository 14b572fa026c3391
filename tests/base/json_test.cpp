#include "base/json.h"

#include <gtest/gtest.h>

#include "base/utf8.h"

namespace vtl {
namespace {

TEST(Json, WritesTwoSpaceIndentAsciiEscapesAndNoFinalNewline) {
    // Members come out in the order given here. The emoji U+1F600 lies beyond four hex digits and
    // is written as the pair d83d de00. The double 2.0 keeps its ".0", which tells it from an
    // integer such as the 1 in the list.
    const Value value(Object{{"name", "Zoë"},
                             {"list", Array{1, true, nullptr}},
                             {"empty_list", Array{}},
                             {"empty_record", Object{}},
                             {"nested", Object{{"emoji", "\xF0\x9F\x98\x80"}, {"ctl", "a\"b\\c\n\t\x01"}}},
                             {"half", 0.5},
                             {"whole", 2.0}});
    EXPECT_EQ(dump_json(value),
              "{\n"
              "  \"name\": \"Zo\\u00eb\",\n"
              "  \"list\": [\n    1,\n    true,\n    null\n  ],\n"
              "  \"empty_list\": [],\n"
              "  \"empty_record\": {},\n"
              "  \"nested\": {\n"
              "    \"emoji\": \"\\ud83d\\ude00\",\n"
              "    \"ctl\": \"a\\\"b\\\\c\\n\\t\\u0001\"\n"
              "  },\n"
              "  \"half\": 0.5,\n"
              "  \"whole\": 2.0\n"
              "}");
}

TEST(Json, WritesOtherIndentsAndUtf8AsAsked) {
    // The byte FF becomes the lone surrogate U+DCFF. It is escaped even with ascii_only off,
    // because UTF-8 has no valid form for a surrogate, while the ë is written as it is.
    const Value value(
        Object{{"name", "Zoë"}, {"list", Array{1, Object{}}}, {"bytes", text_from_bytes("\xFF")}});
    EXPECT_EQ(dump_json(value, {.indent = 1, .ascii_only = false}),
              "{\n \"name\": \"Zoë\",\n \"list\": [\n  1,\n  {}\n ],\n \"bytes\": \"\\udcff\"\n}");
    // A negative indent puts everything on one line and also drops the space after each colon.
    EXPECT_EQ(dump_json(value, {.indent = -1, .ascii_only = false}),
              "{\"name\":\"Zoë\",\"list\":[1,{}],\"bytes\":\"\\udcff\"}");
}

TEST(Json, SpellsNumbersInPlainDecimalsNearTheirPoint) {
    // The cases sit on both sides of each switch to an exponent: 1e14 is written out but 1e15 is
    // not, and 0.0001 is written out but 0.00001 is not. Exponents have a sign and at least two
    // digits, as in 1e-05.
    const std::pair<double, const char*> cases[] = {{0.0, "0.0"},
                                                    {-2.5, "-2.5"},
                                                    {1e6, "1000000.0"},
                                                    {1e14, "100000000000000.0"},
                                                    {1e15, "1e+15"},
                                                    {1e16, "1e+16"},
                                                    {0.0001, "0.0001"},
                                                    {0.00001, "1e-05"},
                                                    {1735689600.125, "1735689600.125"},
                                                    {1.5e300, "1.5e+300"},
                                                    {-3e-7, "-3e-07"}};
    for (const auto& [number, spelling] : cases) EXPECT_EQ(dump_json(Value(number)), spelling);
}

TEST(Json, OtherProgramsTextMayStartWithAMarkButHoldsOnlyUtf8) {
    EXPECT_EQ(parse_utf8_json("\xEF\xBB\xBF[\"a\"]"), Value(Array{"a"}));
    EXPECT_FALSE(parse_json("\xEF\xBB\xBF[\"a\"]"));
    // A lone surrogate is refused in a value and, in the next check, in a member name. The joined
    // pair after them is fine.
    EXPECT_FALSE(parse_utf8_json("[\"\\udc80\"]"));
    EXPECT_FALSE(parse_utf8_json("{\"\\ud800\": 1}"));
    EXPECT_EQ(parse_utf8_json("{\"\\ud83d\\ude00\": 1}"), Value(Object{{"\xF0\x9F\x98\x80", 1}}));
}

TEST(Json, ReadsBackWhatItWrites) {
    const Value value(Object{{"a", Array{Object{{"b", -12}}, "x\xC3\xA9", 1e300, -0.25}},
                             {"big", std::int64_t{9007199254740993}}});
    EXPECT_EQ(parse_json(dump_json(value)), value);
}

TEST(Json, CarriesBytesThatAreNotUtf8AsLoneSurrogateEscapes) {
    // Each stray byte maps to U+DC00 plus its value, so FF gives dcff and 80 gives dc80. The valid
    // C3 A9 stays one é, while the cut-off E2 82 at the end becomes two escapes.
    const std::string line("Vantorel_Core: enabled \xFF\xFE\x80 caf\xC3\xA9 \xE2\x82");
    const std::string text = text_from_bytes(line);
    const std::string written = dump_json(Value(text));
    EXPECT_EQ(written, "\"Vantorel_Core: enabled \\udcff\\udcfe\\udc80 caf\\u00e9 \\udce2\\udc82\"");
    const auto read = parse_json(written);
    ASSERT_TRUE(read && read->text());
    EXPECT_EQ(*read->text(), text);
    EXPECT_EQ(bytes_from_text(*read->text()), line);
}

TEST(Json, KeepsEveryLoneSurrogateAndJoinsRealPairs) {
    // In the last text a high surrogate is followed by an escaped A, which is no low surrogate.
    // The first stays alone and the A is read as a letter of its own.
    const auto read = parse_json("[\"\\ud800\", \"\\udfff x\", \"\\ud83d\\ude00\", \"\\ud83d\\u0041\"]");
    ASSERT_TRUE(read);
    EXPECT_EQ(dump_json(*read),
              "[\n  \"\\ud800\",\n  \"\\udfff x\",\n  \"\\ud83d\\ude00\",\n  \"\\ud83dA\"\n]");
}

TEST(Json, RejectsWhatIsNotJson) {
    struct Case {
        const char* name;
        std::string_view text;
    };
    const Case cases[] = {{"empty", ""},
                          {"blank", "  \n"},
                          {"trailing text", "{} x"},
                          {"trailing comma", "[1,]"},
                          {"unquoted name", "{a: 1}"},
                          {"single quotes", "['a']"},
                          {"raw control character", "[\"a\nb\"]"},
                          {"bad escape", "[\"\\x41\"]"},
                          {"short unicode escape", "[\"\\u12\"]"},
                          {"leading zero", "[01]"},
                          {"bare minus", "[-]"},
                          {"NaN", "[NaN]"},
                          {"number beyond a double", "[1e999]"},
                          {"unclosed", "{\"a\": [1, 2"},
                          {"byte-order mark", "\xEF\xBB\xBF{}"},
                          {"invalid UTF-8 in text", "[\"\xC3\x28\"]"},
                          {"encoded surrogate in text", "[\"\xED\xB2\x80\"]"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(parse_json(c.text));
    }
}

TEST(Json, LastOfRepeatedMembersWinsAtThePlaceOfTheFirst) {
    const auto read = parse_json(R"({"a": 1, "b": 2, "a": 3})");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, Value(Object{{"a", 3}, {"b", 2}}));
}

TEST(Json, RefusesNestingBeyondTheLimitWithoutRecursing) {
    // Exactly MAX_DEPTH levels must still parse, so the limit itself is allowed.
    const std::string ok = std::string(MAX_DEPTH, '[') + std::string(MAX_DEPTH, ']');
    EXPECT_TRUE(parse_json(ok));
    // A parser that recursed once per level could exhaust the stack at this depth. Lists and
    // objects are tried separately because both must count towards the limit.
    const std::size_t deep = 100'000;
    EXPECT_FALSE(parse_json(std::string(deep, '[') + std::string(deep, ']')));
    std::string objects;
    for (std::size_t k = 0; k < deep; ++k) objects += "{\"a\":";
    objects += "1" + std::string(deep, '}');
    EXPECT_FALSE(parse_json(objects));
}

TEST(Json, LimitBreachNamesTheFirstLimitPassed) {
    const JsonLimits limits{.max_bytes = 1024, .max_depth = 3, .bytes_per_value = 4, .spare_values = 2};
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> breach;
    };
    // The first case nests exactly 3 levels and passes. In the third, the escaped quote does not
    // end the text, so the brackets after it do not count either. The last has six zeros in 13
    // bytes, where one value per 4 bytes plus 2 spare allows five.
    const Case cases[] = {
        {"within", R"({"a": [1, {"b": "[[[[,,,,"}]})", std::nullopt},
        {"too deep", "[[[[]]]]", "nests deeper than 3 levels"},
        {"brackets in text do not count", R"(["[[[[\"[[[["])", std::nullopt},
        {"too large", std::string(1025, ' '), "is larger than 1 KiB"},
        {"too many values", "[0,0,0,0,0,0]", "holds more values than its size allows"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json_limit_breach(c.text, limits), c.breach);
    }
}

TEST(Json, TruthFollowsTheFlagRules) {
    struct Case {
        const char* name;
        Value value;
        bool truth;
    };
    // Only emptiness matters for text and containers: "no" is true, and so is a list or record
    // that holds nothing but a zero.
    const Case cases[] = {{"false", false, false},
                          {"true", true, true},
                          {"zero", 0, false},
                          {"zero point zero", 0.0, false},
                          {"seven", 7, true},
                          {"null", nullptr, false},
                          {"empty text", "", false},
                          {"text", "no", true},
                          {"empty list", Array{}, false},
                          {"list", Array{0}, true},
                          {"empty record", Object{}, false},
                          {"record", Object{{"a", 0}}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(truthy(c.value), c.truth);
    }
}

TEST(Utf8, TextFromBytesRoundTripsEveryByteSequence) {
    // The first sample starts with a zero byte, so its length is given; a plain literal would end
    // there. The others include an encoded surrogate (ED A0 80) and a four-byte sequence cut after
    // three, and all have to come back byte for byte.
    const std::string samples[] = {std::string("\x00\x7F\x80\xBF\xC0\xC1\xF5\xFF", 8), "\xE2\x82\xAC ok",
                                   "\xED\xA0\x80", "\xF0\x9F\x98", "\xEF\xBB\xBFname: disabled\r"};
    for (const std::string& bytes : samples) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(bytes_from_text(text_from_bytes(bytes)), bytes);
    }
    EXPECT_EQ(text_from_bytes("\xE2\x82\xAC ok"), "\xE2\x82\xAC ok");  // Valid UTF-8 stays as it is.
}

}  // namespace
}  // namespace vtl
