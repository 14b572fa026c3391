/*
 * Checks, on strings in memory, how the text of an AddOns.txt is cut into lines, rewritten so that
 * shipped addons read disabled, and later put back. Engaging gives the new content, if a write is
 * needed, and a FileEntry that records the displaced lines; releasing takes the engaged bytes with
 * that entry, so the two must come from the same engage. engage_then_release ties both steps
 * together and sends the record through JSON in between. Fixed cases come first, then two property
 * tests push files from a seeded generator through the same round trip.
 */
#include "core/guards/addons_txt.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/text.h"
#include "core/archive/vtladdons.h"
#include "core/guards/guard.h"

namespace vtl::core::guards {
namespace {

// The key is the lower-cased name used for matching, the value the spelling written to the file.
// Missing lines are appended in key order, so bags comes before core.
const ShippedMap BAGS_AND_CORE = {{"vantorel_bags", "Vantorel_Bags"}, {"vantorel_core", "Vantorel_Core"}};
const ShippedMap CORE = {{"vantorel_core", "Vantorel_Core"}};

// The release of what an engage made, with the record stored as the settings file carries it.
std::string engage_then_release(const std::optional<std::string>& original, const ShippedMap& shipped,
                                bool* deleted = nullptr) {
    // The empty entry stands for a first engage; the final true says that the shipped map is
    // complete.
    const EngagePlan plan = detail::engage_content(original, shipped, {}, true);
    // No content means that the file needs no write, so the engaged bytes are the original ones. A
    // missing file for which nothing is written counts as empty text here.
    const std::string engaged = plan.content.value_or(original.value_or(""));
    Ownership record{"/game", {{"WTF/Account/A/R/C/AddOns.txt", plan.entry}}};
    const std::optional<Value> stored = parse_json(dump_json(to_value(record)));
    EXPECT_TRUE(stored.has_value());
    const Ownership back = clean_ownership(*stored);
    // The record has to come back with its one entry, because the release below reads
    // files.begin().
    EXPECT_EQ(back, record);
    const ReleasePlan released = detail::release_content(engaged, back.files.begin()->second);
    if (deleted) *deleted = released.action == ReleasePlan::Action::Delete;
    // Unchanged and Delete both return the engaged bytes, so a caller that must tell them apart
    // passes `deleted`.
    return released.action == ReleasePlan::Action::Write ? released.content : engaged;
}

TEST(AddonsTxtLines, SplitCutsAtEveryKindOfLineEndAndJoinGivesTheBytesBack) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::pair<std::string, std::string>> lines;
    };
    // A CR directly before an LF belongs to the same end, so CR CR LF gives two lines and LF CR
    // gives two separate ends. The length 6 in the last case keeps the NUL byte, which would
    // otherwise end the literal.
    const Case cases[] = {
        {"empty", "", {}},
        {"crlf", "a\r\nb\r\n", {{"a", "\r\n"}, {"b", "\r\n"}}},
        {"mixed", "a\rb\nc\r\nd", {{"a", "\r"}, {"b", "\n"}, {"c", "\r\n"}, {"d", ""}}},
        {"lf cr is two ends", "a\n\rb", {{"a", "\n"}, {"", "\r"}, {"b", ""}}},
        {"cr cr lf", "\r\r\n", {{"", "\r"}, {"", "\r\n"}}},
        {"no end", "x", {{"x", ""}}},
        {"other bytes end nothing",
         std::string("a\0b\x0B\x0C\x85", 6) + "\n",
         {{std::string("a\0b\x0B\x0C\x85", 6), "\n"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Line> lines = detail::split(c.bytes);
        // Stops here on a mismatch, since the loop indexes both lists by the same position.
        ASSERT_EQ(lines.size(), c.lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].body, c.lines[i].first);
            EXPECT_EQ(lines[i].eol, c.lines[i].second);
        }
        EXPECT_EQ(detail::join(lines), c.bytes);
    }
}

TEST(AddonsTxtLines, ParsesNamesAndValuesTrimmedAndLowerCased) {
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::pair<std::string, std::string>> parsed;
    };
    // The name ends at the first colon, so "A: b: c" has the value "b: c". An invalid byte becomes
    // a replacement character instead of vanishing; otherwise the damaged name would match
    // vantorel_core and its line would be taken for the addon's.
    const Case cases[] = {
        {"client form", "Vantorel_Core: disabled", {{"vantorel_core", "disabled"}}},
        {"upper value", "Vantorel_Core: Disabled", {{"vantorel_core", "disabled"}}},
        {"blanks, no blank after colon", "  Vantorel_Core \t:disabled  ", {{"vantorel_core", "disabled"}}},
        {"byte-order marks",
         "\xEF\xBB\xBF\xEF\xBB\xBFVantorel_Core: enabled",
         {{"vantorel_core", "enabled"}}},
        {"no-break space", "Vantorel_Core\xC2\xA0: enabled", {{"vantorel_core", "enabled"}}},
        {"first colon splits", "A: b: c", {{"a", "b: c"}}},
        {"invalid bytes kept apart",
         "Vantorel_Core\xFF: disabled",
         {{"vantorel_core\xEF\xBF\xBD", "disabled"}}},
        {"no colon", "Vantorel_Core disabled", std::nullopt},
        {"empty name", "  : disabled", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<AddonState> state = Line{c.body, "\r\n"}.parsed();
        ASSERT_EQ(state.has_value(), c.parsed.has_value());
        if (state) {
            EXPECT_EQ(state->name, c.parsed->first);
            EXPECT_EQ(state->value, c.parsed->second);
        }
    }
}

TEST(AddonsTxtEngage, CreatesAMissingFileWithTheValveLinesInNameOrder) {
    const EngagePlan plan = detail::engage_content(std::nullopt, BAGS_AND_CORE, {}, true);
    EXPECT_EQ(plan.content, "Vantorel_Bags: disabled\r\nVantorel_Core: disabled\r\n");
    EXPECT_TRUE(plan.entry.created);
    // An empty list claims the addon without any displaced line, so a release removes the valve's
    // line and puts nothing in its place.
    EXPECT_EQ(plan.entry.owned, (std::map<std::string, std::vector<std::string>>{{"vantorel_bags", {}},
                                                                                 {"vantorel_core", {}}}));
    bool deleted = false;
    engage_then_release(std::nullopt, BAGS_AND_CORE, &deleted);
    EXPECT_TRUE(deleted);
}

TEST(AddonsTxtEngage, MissingFileWithNothingShippedStaysMissing) {
    // The old entry claims a created file, but the file is gone and nothing is shipped, so the
    // claim is dropped instead of carried on.
    const EngagePlan plan = detail::engage_content(std::nullopt, {}, {true, {{"vantorel_core", {}}}}, true);
    EXPECT_FALSE(plan.content);
    EXPECT_EQ(plan.entry, FileEntry{});
}

TEST(AddonsTxtEngage, ReleaseOfACreatedFileKeepsALineSomeoneElseAdded) {
    const EngagePlan plan = detail::engage_content(std::nullopt, CORE, {}, true);
    // With a foreign line left after the valve's line is taken out, the file is written back even
    // though the valve created it.
    const std::string later = *plan.content + "Other: disabled\r\n";
    const ReleasePlan released = detail::release_content(later, plan.entry);
    EXPECT_EQ(released.action, ReleasePlan::Action::Write);
    EXPECT_EQ(released.content, "Other: disabled\r\n");
}

TEST(AddonsTxtEngage, ReplacesAnEnabledLineKeepingItsLineEndAndReleaseGivesItBack) {
    // The middle line ends in a bare LF. The record keeps only the body, and the end stays with
    // the line in the file, so both the replacement and the restored line use that LF.
    const std::string original = "A: enabled\r\nVantorel_Core: enabled\nB: disabled\r\n";
    const EngagePlan plan = detail::engage_content(original, CORE, {}, true);
    EXPECT_EQ(plan.content, "A: enabled\r\nVantorel_Core: disabled\nB: disabled\r\n");
    EXPECT_EQ(plan.entry.owned.at("vantorel_core"), std::vector<std::string>{"Vantorel_Core: enabled"});
    EXPECT_FALSE(plan.entry.created);
    EXPECT_EQ(engage_then_release(original, CORE), original);
}

TEST(AddonsTxtEngage, LeavesAnAddonThePlayerDisabledAndDoesNotRecordIt) {
    // Case and blanks differ from the client's form, yet the line parses as a disabled
    // vantorel_core. Without a claim on it, a release has nothing to enable.
    const std::string original = "vantorel_core :  DISABLED\r\n";
    const EngagePlan plan = detail::engage_content(original, CORE, {}, true);
    EXPECT_FALSE(plan.content);
    EXPECT_TRUE(plan.entry.owned.empty());
    EXPECT_EQ(plan.player_disabled, std::vector<std::string>{"Vantorel_Core"});
    EXPECT_EQ(engage_then_release(original, CORE), original);
}

TEST(AddonsTxtEngage, TwoLinesOfOneAddonBecomeOneAndComeBackTogether) {
    // The merged line takes the place of the first one, and both bodies are recorded in order.
    // Release puts them back together at that place, so X ends up after them instead of between
    // them.
    const std::string original = "Vantorel_Core: enabled\r\nX: enabled\r\nVantorel_Core: disabled\r\n";
    const EngagePlan plan = detail::engage_content(original, CORE, {}, true);
    EXPECT_EQ(plan.content, "Vantorel_Core: disabled\r\nX: enabled\r\n");
    EXPECT_EQ(engage_then_release(original, CORE),
              "Vantorel_Core: enabled\r\nVantorel_Core: disabled\r\nX: enabled\r\n");
}

TEST(AddonsTxtEngage, AnUnterminatedLastLineKeepsTheCrLfItGotAndNothingElseChanges) {
    // Y has no line end, so the appended line would run into it without the added CR LF. Release
    // takes out only the valve's line; that CR LF remains.
    const std::string original = "\xEF\xBB\xBFX: enabled\rY: disabled";
    const EngagePlan plan = detail::engage_content(original, CORE, {}, true);
    EXPECT_EQ(plan.content, original + "\r\nVantorel_Core: disabled\r\n");
    EXPECT_EQ(engage_then_release(original, CORE), original + "\r\n");
}

TEST(AddonsTxtEngage, APlayersEmptyFileIsWrittenButNotMarkedCreatedAndComesBackEmpty) {
    const EngagePlan plan = detail::engage_content(std::string(), CORE, {}, true);
    EXPECT_EQ(plan.content, "Vantorel_Core: disabled\r\n");
    EXPECT_FALSE(plan.entry.created);
    // Starts as true so that the check below proves the helper set it to false.
    bool deleted = true;
    EXPECT_EQ(engage_then_release(std::string(), CORE, &deleted), "");
    EXPECT_FALSE(deleted);
}

TEST(AddonsTxtEngage, AReEnabledAddonIsDisabledAgainKeepingTheFirstDisplacedLines) {
    // The addon is already claimed with one displaced line. Displacing the enabled line again must
    // not add a second copy, so the entry comes out equal to this one.
    const FileEntry old{false, {{"vantorel_core", {"Vantorel_Core: enabled"}}}};
    const EngagePlan plan = detail::engage_content("Vantorel_Core: enabled\r\n", CORE, old, true);
    EXPECT_EQ(plan.content, "Vantorel_Core: disabled\r\n");
    EXPECT_EQ(plan.entry, old);
    EXPECT_TRUE(plan.player_disabled.empty());
}

TEST(AddonsTxtEngage, EngagingTwiceChangesNothingTheSecondTime) {
    const std::string original = "Vantorel_Core: enabled\nZ: enabled";
    const EngagePlan first = detail::engage_content(original, BAGS_AND_CORE, {}, true);
    // The lines now read disabled, just as if the player had written them. Only the entry of the
    // first run tells them apart, which is why player_disabled stays empty.
    const EngagePlan second = detail::engage_content(*first.content, BAGS_AND_CORE, first.entry, true);
    EXPECT_FALSE(second.content);
    EXPECT_EQ(second.entry, first.entry);
    EXPECT_TRUE(second.player_disabled.empty());
}

TEST(AddonsTxtEngage, AnAddonNoLongerShippedGoesBackOnlyWhenTheMapIsComplete) {
    const FileEntry old{false, {{"vantorel_old", {"Vantorel_Old: enabled"}}}};
    const std::string engaged = "Vantorel_Old: disabled\r\n";
    // A complete map proves that vantorel_old is no longer shipped, so its line is restored and
    // its claim dropped.
    const EngagePlan complete = detail::engage_content(engaged, CORE, old, true);
    EXPECT_EQ(complete.content, "Vantorel_Old: enabled\r\nVantorel_Core: disabled\r\n");
    EXPECT_FALSE(complete.entry.owned.contains("vantorel_old"));
    // With an incomplete map the addon may just not have been seen, so both its line and its claim
    // stay for a later run.
    const EngagePlan partial = detail::engage_content(engaged, CORE, old, false);
    EXPECT_EQ(partial.content, "Vantorel_Old: disabled\r\nVantorel_Core: disabled\r\n");
    EXPECT_EQ(partial.entry.owned.at("vantorel_old"), std::vector<std::string>{"Vantorel_Old: enabled"});
}

TEST(AddonsTxtRelease, AValveLineThePlayerEnabledStaysAsThePlayerSetIt) {
    // The claim exists, but the line no longer reads disabled, so release respects the newer
    // choice and has nothing to write.
    const FileEntry entry{false, {{"vantorel_core", {"Vantorel_Core: enabled"}}}};
    const ReleasePlan plan = detail::release_content("Vantorel_Core: enabled\r\n", entry);
    EXPECT_EQ(plan.action, ReleasePlan::Action::Unchanged);
}

TEST(AddonsTxtRelease, ACreatedFileLeftWithOnlyWhiteSpaceIsDeleted) {
    // After the valve's line is removed, blanks and a line end count as nothing, while a single x
    // is content worth keeping.
    const FileEntry entry{true, {{"vantorel_core", {}}}};
    EXPECT_EQ(detail::release_content("Vantorel_Core: disabled\r\n \t\r\n", entry).action,
              ReleasePlan::Action::Delete);
    EXPECT_EQ(detail::release_content("Vantorel_Core: disabled\r\nx", entry).action,
              ReleasePlan::Action::Write);
}

// A small deterministic generator (64-bit linear congruential), so that every run sees the same files.
class Generator {
public:
    explicit Generator(std::uint64_t seed) : m_state(seed) {}
    // Gives a number from 0 to n - 1; n must not be 0. The state wraps modulo 2^64, and the shift
    // uses its high bits because the low bits of such a generator repeat after short periods.
    std::uint32_t below(std::uint32_t n) {
        m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>((m_state >> 33) % n);
    }
    // Needs a non-empty list. The reference points into `items`, so a caller passing a temporary
    // list has to copy the element within the same expression.
    template <class T>
    const T& pick(const std::vector<T>& items) {
        return items[below(static_cast<std::uint32_t>(items.size()))];
    }

private:
    std::uint64_t m_state;
};

const std::vector<std::string> SHIPPED_SPELLINGS = {"Vantorel_Core", "Vantorel_Bags", "!Vantorel_Map"};

// One line's body: an addon line (shipped or not, any case, blanks, byte-order marks, values), or noise
// (invalid UTF-8, no colon, empty).
std::string random_body(Generator& g, const std::string& shipped_name) {
    const std::vector<std::string> values = {"enabled", "disabled", "Enabled", "DISABLED", "maybe", ""};
    const std::vector<std::string> noise = {
        "",           "# comment",     "\xFF\xFE garbage", "\xC3", "\xED\xA0\x80: x",
        "Other:\x80", "no colon here", "\xEF\xBB\xBF"};
    std::string name = shipped_name;
    // One body in four is noise and one in four names an addon that is not shipped; the other half
    // keep the shipped name.
    switch (g.below(4)) {
        case 0:
            return g.pick(noise);
        case 1:
            name = g.pick(std::vector<std::string>{"Other", "Blizzard_AuctionUI", "vantorel_x", "\xE9t\xE9"});
            break;
        default:
            break;
    }
    // The cast to unsigned char is needed because toupper is undefined for negative values, and
    // one of the names holds bytes above 0x7F.
    if (g.below(3) == 0)
        for (char& c : name)
            c = static_cast<char>(g.below(2) ? std::toupper(static_cast<unsigned char>(c)) : c);
    const std::string bom = g.below(6) == 0 ? "\xEF\xBB\xBF" : "";
    const std::string pad = g.below(4) == 0 ? " \t" : "";
    return bom + pad + name + pad + ":" + (g.below(3) ? " " : "") + g.pick(values);
}

std::string random_eol(Generator& g) { return g.pick(std::vector<std::string>{"\r\n", "\r\n", "\r", "\n"}); }

struct Generated {
    // Empty when there is no file, which engage treats differently from a file of zero bytes.
    std::optional<std::string> bytes;
    ShippedMap shipped;
};

// A file in which each shipped addon has at most one line (as the client writes it) unless `duplicates`.
Generated random_file(Generator& g, bool duplicates) {
    Generated out;
    for (const std::string& spelling : SHIPPED_SPELLINGS)
        if (g.below(3)) out.shipped.emplace(lower_name(spelling), spelling);
    if (g.below(10) == 0) return out;  // No file at all.
    std::vector<std::string> bodies;
    const std::uint32_t count = g.below(8);
    std::map<std::string, int> used;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::string& shipped_name = g.pick(SHIPPED_SPELLINGS);
        std::string body = random_body(g, shipped_name);
        const std::optional<AddonState> state = Line{body, ""}.parsed();
        // Counts parsed names, so spellings that differ only in case are duplicates too. Noise
        // without a name may repeat.
        if (!duplicates && state && ++used[state->name] > 1) continue;
        bodies.push_back(std::move(body));
    }
    std::string bytes;
    // Bodies and ends are joined as plain bytes, so split may find fewer lines than were
    // generated: an empty body ended by LF after a line ended by CR reads as one CR LF.
    for (std::size_t i = 0; i < bodies.size(); ++i)
        bytes += bodies[i] + (i + 1 == bodies.size() && g.below(3) == 0 ? "" : random_eol(g));
    out.bytes = std::move(bytes);
    return out;
}

// True when some shipped addon has no line, whatever its value, so that engage has to append one.
bool lacks_a_line(const std::string& bytes, const ShippedMap& shipped) {
    for (const auto& [key, spelling] : shipped) {
        bool found = false;
        for (const Line& line : detail::split(bytes)) {
            const std::optional<AddonState> state = line.parsed();
            found = found || (state && state->name == key);
        }
        if (!found) return true;
    }
    return false;
}

TEST(AddonsTxtProperty, EngageThenReleaseGivesEveryFileBackByteForByte) {
    Generator g(20261215);
    for (int n = 0; n < 400; ++n) {
        const Generated file = random_file(g, false);
        SCOPED_TRACE("case " + std::to_string(n) + ": " +
                     dump_json(file.bytes ? Value(*file.bytes) : Value()));
        bool deleted = false;
        const std::string back = engage_then_release(file.bytes, file.shipped, &deleted);
        if (!file.bytes) {
            // A missing file is created, and so deleted again, exactly when something is shipped.
            EXPECT_EQ(deleted, !file.shipped.empty());
            continue;
        }
        const std::string& original = *file.bytes;
        // The one lasting trace: CR LF on an unterminated last line, when a valve line had to follow it.
        const bool unterminated = !original.empty() && detail::split(original).back().eol.empty();
        // For example, "X: enabled" with vantorel_core shipped comes back as "X: enabled" plus CR
        // LF; had the file a vantorel_core line already, nothing would be appended and the bytes
        // would be equal.
        const std::string expected =
            original + (unterminated && lacks_a_line(original, file.shipped) ? "\r\n" : "");
        EXPECT_FALSE(deleted);
        EXPECT_EQ(back, expected);
        // The engaged file, planned again with its record, stays as it is.
        const EngagePlan first = detail::engage_content(original, file.shipped, {}, true);
        const EngagePlan again =
            detail::engage_content(first.content.value_or(original), file.shipped, first.entry, true);
        EXPECT_FALSE(again.content);
    }
}

TEST(AddonsTxtProperty, WithRepeatedLinesEveryOtherLineKeepsItsBytesAndOrder) {
    Generator g(7);
    for (int n = 0; n < 300; ++n) {
        const Generated file = random_file(g, true);
        if (!file.bytes) continue;
        SCOPED_TRACE("case " + std::to_string(n) + ": " + dump_json(Value(*file.bytes)));
        const std::string back = engage_then_release(file.bytes, file.shipped);
        // Lines of shipped addons may gather at their first line's place; all others stay exactly.
        const auto others = [&](const std::string& bytes) {
            std::vector<Line> kept;
            std::map<std::string, std::vector<std::string>> shipped_bodies;
            for (const Line& line : detail::split(bytes)) {
                const std::optional<AddonState> state = line.parsed();
                if (state && file.shipped.contains(state->name)) {
                    // Only the body is kept, because merged lines may come back with other line
                    // ends.
                    shipped_bodies[state->name].push_back(line.body);
                } else {
                    kept.push_back(line);
                }
            }
            return std::make_pair(kept, shipped_bodies);
        };
        auto [before, before_shipped] = others(*file.bytes);
        auto [after, after_shipped] = others(back);
        ASSERT_EQ(after.size(), before.size());
        for (std::size_t i = 0; i < before.size(); ++i) {
            EXPECT_EQ(after[i].body, before[i].body);
            // The last remaining line is left out, since it may have gained a CR LF.
            if (i + 1 < before.size()) {
                EXPECT_EQ(after[i].eol, before[i].eol);
            }
        }
        // Compared as a list for each name, so a lost, doubled or reordered line of one addon
        // shows up here.
        EXPECT_EQ(after_shipped, before_shipped);
    }
}

}  // namespace
}  // namespace vtl::core::guards
