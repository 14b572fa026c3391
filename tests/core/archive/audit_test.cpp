/*
 * Checks the audit of a game's Data folder, which returns one sentence for each problem that could
 * make the client load something other than intended. The fixture lays out real archives, junk
 * files and loose addon folders in a temporary game folder, and the tests compare the full
 * sentences and often their order. Most tests start by creating patch-Z.MPQ, since its absence is
 * a finding of its own. Findings come from file names, from archive contents and from the addon
 * folders beside Data, and the audit must leave the folders it looks at unchanged.
 */
#include "core/archive/audit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>

#include "base/text.h"
#include "core/archive/load_order.h"
#include "mpq/format.h"
#include "mpq/writer.h"
#include "platform/fs.h"
#include "support/hidden_file.h"
#include "support/mpq_craft.h"
#include "support/temp_dir.h"
#include "support/wine.h"

namespace vtl::core::archive {

namespace fs = std::filesystem;

namespace {

using test::TempDir;
using Members = std::map<std::string, std::string>;

// Ends the rank findings for archives directly in Data. Those for a locale folder go without it,
// because there the folder outranks and not the file name.
const std::string TAIL_BAND =
    " Rename it to sort below patch-Z.MPQ - our own archives belong in a reserved band, "
    "patch-V##/W##/X##/Y##.";

// The folders derive from dir, so it has to be declared before them. Data is not created here; it
// comes into being with the first file or archive that is put into it.
class Audit : public ::testing::Test {
protected:
    // Builds a real archive with our writer at `relative` below the data folder.
    void archive(const std::string& relative, const Members& members, bool listfile = true) {
        // Contents go to numbered files because member names hold backslashes and bytes that do
        // not suit a file name. The folder has to outlive the build call, which reads from it.
        TempDir sources;
        std::map<std::string, fs::path> files;
        int i = 0;
        for (const auto& [name, content] : members) {
            const fs::path source = sources.path() / std::to_string(i++);
            test::write_file(source, content);
            files[name] = source;
        }
        fs::create_directories((data / relative).parent_path());
        mpq::build(files, data / relative, mpq::DEFAULT_SECTOR_SHIFT, listfile, 1);
    }
    // The archive under which everything else should rank. It is complete with a listfile, so it
    // adds no finding itself.
    void final_archive() { archive("patch-Z.MPQ", {{"Interface\\GlueXML\\Login.lua", "login"}}); }
    // The default content is no archive. Tests about names and ranks can use it because the audit
    // does not open such patches unless a loose first-party folder exists.
    void file(const std::string& relative, std::string_view bytes = "x") {
        test::write_file(data / path_from_utf8(relative), bytes);
    }
    std::vector<std::string> audit(std::string_view locale = "enUS") {
        return check_invariants(data, locale);
    }
    std::string addons_dir() const { return (game / "Interface" / "AddOns").string(); }

    TempDir dir;
    const fs::path game = dir / "Game";
    const fs::path data = game / "Data";
};

TEST_F(Audit, FindsNothingWrongWithACompleteFinalArchive) {
    final_archive();
    EXPECT_EQ(audit(), std::vector<std::string>{});
}

TEST_F(Audit, ReportsOnlyThatAMissingDataFolderIsNoFolder) {
    EXPECT_EQ(check_invariants(dir / "nowhere"),
              std::vector<std::string>{utf8_of(dir / "nowhere") + " is not a folder"});
    file("patch-A.MPQ");
    // A path to an existing file is no folder either and gives a single finding, without going on
    // to the other checks.
    EXPECT_EQ(check_invariants(data / "patch-A.MPQ").size(), 1u);
}

TEST_F(Audit, ReportsAMissingFinalArchive) {
    file("patch-A.MPQ");
    EXPECT_EQ(audit(),
              std::vector<std::string>{"patch-Z.MPQ is missing from " + utf8_of(data) +
                                       ". It is the final authority for everything we ship; without it "
                                       "nothing of ours loads."});
}

TEST_F(Audit, ExplainsEveryArchiveThatOutranksTheFinalOne) {
    final_archive();
    struct Case {
        const char* relative;
        std::string why;  // empty: no sentence
    };
    const std::string dot =
        "The client ranks patches by comparing the whole filename case-insensitively, and '.' "
        "(0x2E) is lower than every letter and digit, so at character 8 ";
    const std::string dot_end =
        ": a name that continues 'patch-Z' with any character above '.' outranks the real "
        "patch-Z.MPQ.";
    // The comparison folds to lower case and counts characters from 1. At character 8 the "-" of
    // patch-Z-hotfix is 0x2D, just below "." at 0x2E, so it ranks lower and gives no sentence,
    // while "a" and "9" rank higher. For the accented name the two UTF-8 bytes count as the single
    // byte 0xE9 that the client sees.
    const Case cases[] = {
        {"patch-Z-hotfix.MPQ", ""},
        {"patch-A.MPQ", ""},
        {"patch-ZA.MPQ", dot + "'a' (0x61) beats '.' (0x2E)" + dot_end},
        {"PATCH-Z9.mpq", dot + "'9' (0x39) beats '.' (0x2E)" + dot_end},
        {"patch-Z.MPQ.MPQ",
         "It begins with the whole of 'patch-Z.MPQ' and carries on, and the client ranks a longer "
         "name above its own prefix, so it outranks the real patch-Z.MPQ."},
        {"patch-~.MPQ",
         "At character 7 '~' (0x7E) compares above 'z' (0x7A) in the client's case-insensitive byte order."},
        {"patch-\xC3\xA9.MPQ",
         "At character 7 '\xC3\xA9' (0xE9) compares above 'z' (0x7A) in the client's case-insensitive byte "
         "order."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relative);
        const std::vector<std::string> expected =
            c.why.empty() ? std::vector<std::string>{}
                          : std::vector<std::string>{std::string(c.relative) +
                                                     " sorts after patch-Z.MPQ and silently "
                                                     "beats it. " +
                                                     c.why + " Nothing in the client warns." + TAIL_BAND};
        // A new folder for each case, so an archive from an earlier case cannot add a finding.
        TempDir other;
        const fs::path other_data = other / "Data";
        fs::create_directories(other_data);
        fs::copy_file(data / "patch-Z.MPQ", other_data / "patch-Z.MPQ");
        test::write_file(other_data / path_from_utf8(c.relative), "x");
        std::vector<std::string> got = check_invariants(other_data);
        // Names that are not ASCII are reported for that as well; this table is about rank.
        std::erase_if(
            got, [](const std::string& s) { return s.find("has a non-ASCII name") != std::string::npos; });
        EXPECT_EQ(got, expected);
    }
}

TEST_F(Audit, ExplainsLocalePatchesThatOutrankTheFinalOne) {
    final_archive();
    // In the folder name "r" (0x72) is above the "p" (0x70) of "patch-", so the number in the file
    // name plays no part in the rank.
    file("ruRU/patch-ruRU-1.MPQ");
    file("ruRU/patch-ruRU.MPQ");  // found by its fixed name, which ranks low
    EXPECT_EQ(
        audit("ruRU"),
        std::vector<std::string>{
            "ruRU\\patch-ruRU-1.MPQ sorts after patch-Z.MPQ and silently beats it. The client ranks patches "
            "by their whole relative path, and the folder 'ruRU' compares above 'patch-' case-insensitively, "
            "so every patch in it outranks everything in Data. Nothing in the client warns."});
}

TEST_F(Audit, DistrustsNestedAlternateLocalesAndUnmodelledArchives) {
    final_archive();
    // The folder is in lower case on disk while the locale is zhTW. It must be found regardless of
    // case, and the finding quotes the name as it is on disk.
    file("zhtw/patch-zhTW-2.MPQ");
    file("Streaming.MPQ");
    file("alternate.mpq");
    // Files without a place in the load order are reported after the rank findings, and the
    // warning about the locale itself comes last.
    const auto got = audit("zhTW");
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(
        got[0],
        "zhtw\\patch-zhTW-2.MPQ sorts after patch-Z.MPQ and silently beats it. The client ranks patches by "
        "their whole relative path, and the folder 'zhtw' compares above 'patch-' case-insensitively, so "
        "every "
        "patch in it outranks everything in Data. Nothing in the client warns.");
    EXPECT_EQ(
        got[1],
        "alternate.mpq is present. The client opens it after every patch archive (VA 0x405ee0) with the next "
        "priority up, so it outranks patch-Z.MPQ and everything else. Remove it.");
    EXPECT_EQ(
        got[2],
        "Streaming.MPQ is present. It belongs to a client mode this load-order model does not cover, so no "
        "ranking reported for this folder can be trusted.");
    EXPECT_EQ(
        got[3],
        "Locale zhTW makes the client open a nested alternate archive from inside every patch (VA 0x405f30), "
        "ranked above patch-Z.MPQ. This load-order model does not cover that, so no ranking reported for "
        "this "
        "folder can be trusted.");
}

TEST_F(Audit, ReportsNonAsciiAndHiddenPatchArchives) {
    final_archive();
    // 0x7F lies inside the 7-bit range but is treated like a non-ASCII byte. It is also above "z"
    // (0x7A), hence a rank finding and a name finding for one file.
    file("patch-\x7F.MPQ");
    file("patch-H.MPQ");
    // The hidden mark needs support from the file system; where that is lacking, the test is
    // skipped and not failed.
    if (!test::mark_hidden(data / "patch-H.MPQ"))
        GTEST_SKIP() << "user extended attributes are not supported here";
    const auto got = audit();
    ASSERT_EQ(got.size(), 3u);  // the 0x7F name also outranks patch-Z.MPQ
    EXPECT_EQ(
        got[1],
        "patch-H.MPQ is marked hidden or system. The client's enumerator appears to skip such files (VA "
        "0x461eb9, read but not traced), so it may never load while this model says it does. Clear the "
        "attribute.");
    EXPECT_EQ(got[2],
              "patch-\x7F.MPQ has a non-ASCII name. The client compares raw bytes in the ANSI code page, so "
              "its rank "
              "depends on the machine. Rename it in plain ASCII.");
}

TEST_F(Audit, ChecksBandNamesAndTheirPadding) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::vector<std::string> expected;
    };
    // At character 8 "2" (0x32) is above "1" (0x31), so patch-W2 outranks patch-W10 although its
    // number is lower. Written as patch-W02 it would compare "0" with "1" and rank below.
    const std::string mixed =
        "Band patch-W## mixes zero-padding widths (patch-W10.MPQ, patch-W2.MPQ). The client "
        "compares digit by digit, so patch-W2 sorts after patch-W10 and wins when it should "
        "lose. Pad every patch-W archive to the same width.";
    // In the last case patch-W2.txt is not an archive, so its single digit must not count as a
    // second width.
    const Case cases[] = {
        {"mixed widths", {"patch-W2.MPQ", "patch-W10.MPQ"}, {mixed}},
        {"one width", {"patch-W02.MPQ", "patch-W10.MPQ"}, {}},
        {"malformed",
         {"patch-Wx.MPQ"},
         {"patch-Wx.MPQ uses a reserved band letter but is not named patch-<letter><digits>.MPQ. V, W, X and "
          "Y are "
          "reserved for Vantorel's own archives (patch-V## UI, patch-W## world, patch-X## data, patch-Y## "
          "hotfix)."}},
        {"not an archive name", {"patch-W2.txt", "patch-W10.MPQ"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir other;
        const fs::path other_data = other / "Data";
        fs::create_directories(other_data);
        for (const std::string& name : c.files) {
            // Band archives are ours, so each gets a complete listfile.
            TempDir source;
            test::write_file(source / "a", "a");
            // The member name includes the archive's name, so no two archives hold the same file.
            mpq::build({{"World\\" + name + ".txt", source / "a"}}, other_data / name);
        }
        archive("patch-Z.MPQ", {{"Interface\\GlueXML\\Login.lua", "login"}});
        fs::copy_file(data / "patch-Z.MPQ", other_data / "patch-Z.MPQ");
        EXPECT_EQ(check_invariants(other_data), c.expected);
    }
}

// A plain member as the crafted archives store it.
test::CraftFile plain(std::string name, std::string content) {
    // The size is read before content is moved from, since a moved-from string need not keep its
    // length.
    const auto size = static_cast<std::uint32_t>(content.size());
    return test::CraftFile(std::move(name), std::move(content), size, mpq::FLAG_EXISTS);
}

TEST_F(Audit, RequiresCompleteListfilesInOurArchivesAndReportsUnreadableOnes) {
    final_archive();
    // Built without a listfile, which is a different finding from the empty one below.
    archive("patch-V01.MPQ", {{"Interface\\AddOns\\Vantorel_Core\\Core.lua", "core"}}, false);
    // This listfile exists but holds blank lines, which parse to no names at all.
    file("patch-V02.MPQ", test::craft_archive({plain("(listfile)", "\r\n \r\n"), plain("A.lua", "a")}));
    // The list names A.lua and (attributes), so B.lua and C.lua are the two files reported. A
    // listed name that the archive does not hold adds nothing to the count.
    file("patch-V03.MPQ",
         test::craft_archive({plain("(listfile)", "A.lua\r\n(attributes)\r\n"), plain("A.lua", "a"),
                              plain("B.lua", "b"), plain("C.lua", "c")}));
    file("patch-V04.MPQ", "not an archive at all");
    archive("patch-V05.MPQ", {{"A.lua", std::string(20000, 'a')}});
    // At 100 bytes the 32-byte header is still whole but the rest is cut off, so the reason given
    // is damage and not an absent header.
    fs::resize_file(data / "patch-V05.MPQ", 100);

    const auto got = audit();
    // One finding for each damaged archive, in name order from V01 to V05.
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(
        got[0],
        "patch-V01.MPQ has no (listfile). We author it, so it must carry one: the override audit cannot "
        "see inside an archive it cannot list.");
    EXPECT_EQ(got[1],
              "patch-V02.MPQ has an empty (listfile). We author it, so it must list its files: the override "
              "audit cannot see inside an archive it cannot list.");
    EXPECT_EQ(got[2],
              "patch-V03.MPQ holds 2 file(s) its (listfile) does not name. We author it, so the list must be "
              "complete: the audit cannot check an unlisted file and a repack would drop it. Rebuild the "
              "archive with mpq_write.");
    EXPECT_EQ(got[3],
              "patch-V04.MPQ cannot be read (patch-V04.MPQ: not an MPQ archive (no MPQ header at offset 0)), "
              "so nothing can be said about what it overrides.");
    // The middle of this message depends on the size of the built archive, so only its start and
    // end are compared.
    EXPECT_TRUE(got[4].starts_with("patch-V05.MPQ cannot be read (patch-V05.MPQ: truncated or damaged: "))
        << got[4];
    EXPECT_TRUE(got[4].ends_with("), so nothing can be said about what it overrides.")) << got[4];
}

TEST_F(Audit, ReportsLooseCopiesOfAddonsWeShip) {
    const std::string loose_tail =
        ". The client lists one entry and runs the LOOSE copy (probe B, 2026-09-24), so the "
        "archive copy we ship is silently ignored. Remove the loose folder, or stop "
        "shipping the addon in the archive.";
    struct Case {
        const char* name;
        std::string loose;  // the folder in Interface\AddOns
        std::string expected;
    };
    // The archive holds a Lua file and no .toc for Vantorel_Core, which is enough to count as
    // shipping it. Letter case does not separate two addons, but a leading "!" does, so that case
    // expects the sentence about both being loaded.
    const Case cases[] = {
        {"same name, no .toc in the archive", "Vantorel_Core",
         "Vantorel_Core is a loose folder in " + addons_dir() + " and also inside patch-V01.MPQ" +
             loose_tail},
        {"same name in other letter case", "VANTOREL_core",
         "VANTOREL_core is a loose folder in " + addons_dir() + " and also inside patch-V01.MPQ" +
             loose_tail},
        {"leading !", "!Vantorel_Core",
         "!Vantorel_Core is a loose folder in " + addons_dir() +
             ", and patch-V01.MPQ ships the same addon as Vantorel_Core. The names differ only in leading "
             "\"!\", so "
             "the client sees two addons and loads both. Remove the loose folder."},
        {"a name beyond ASCII, Latin-1 in the archive", "Vantorel_Caf\xc3\xa9",
         "Vantorel_Caf\xc3\xa9 is a loose folder in " + addons_dir() + " and also inside patch-V01.MPQ" +
             loose_tail},
    };
    final_archive();
    // The accented name is stored here as the Latin-1 byte E9, while the loose folder has it in
    // UTF-8; the audit must still match them.
    archive("patch-V01.MPQ", {{"Interface\\AddOns\\Vantorel_Core\\Core.lua", "core"},
                              {"Interface\\AddOns\\Vantorel_Caf\xe9\\Caf\xe9.lua", "caf\xe9"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's loose folder, which would otherwise be reported again.
        fs::remove_all(game / "Interface");
        test::write_file(game / "Interface/AddOns" / path_from_utf8(c.loose) / "Core.lua", "loose");
        // This folder and the file below must not be reported: one lacks our prefix, the other is
        // no folder.
        fs::create_directories(game / "Interface/AddOns/Blizzard_Other");
        test::write_file(game / "Interface/AddOns/Vantorel_File", "a file, not a folder");
        EXPECT_EQ(audit(), std::vector<std::string>{c.expected});
    }
}

TEST_F(Audit, LooseAddonsAreTheFirstPartyFoldersOfInterfaceAddOns) {
    VTL_SKIP_UNDER_WINE("symbolic links cannot be created");
    EXPECT_TRUE(loose_addons(game).empty());  // no Interface\AddOns at all
    // A plain file in the place of the folder gives an empty result, not an error.
    test::write_file(game / "Interface/AddOns", "a file where the folder should be");
    EXPECT_TRUE(loose_addons(game).empty());
    fs::remove(game / "Interface/AddOns");
    // Leading "!" and letter case are allowed for, but VantorelNo lacks the underscore and so does
    // not have the first-party prefix.
    for (const char* folder : {"Vantorel_Core", "!!VANTOREL_Bags", "Blizzard_X", "VantorelNo"})
        fs::create_directories(game / "Interface/AddOns" / folder);
    test::write_file(game / "Interface/AddOns/Vantorel_File", "x");
    // The target does not exist, so the link must be passed over without failing.
    fs::create_symlink(game / "gone", game / "Interface/AddOns/Vantorel_Gone");
    // Keys are in lower case for matching, and values keep the spelling on disk for messages.
    EXPECT_EQ(loose_addons(game), (std::map<std::string, std::string>{{"!!vantorel_bags", "!!VANTOREL_Bags"},
                                                                      {"vantorel_core", "Vantorel_Core"}}));
}

TEST_F(Audit, ProbesTheClientsOwnArchivesForALooseTocByHash) {
    final_archive();
    // Without a listfile the .toc can be found only by hashing its expected path,
    // Interface\AddOns\<folder>\<folder>.toc.
    archive("common.MPQ", {{"Interface\\AddOns\\Vantorel_Bags\\Vantorel_Bags.toc", "## Title: Bags"}}, false);
    archive("enUS/locale-enUS.MPQ", {{"Interface\\AddOns\\Other\\Other.toc", "x"}}, false);
    // An archive that cannot be read might hold a second copy, so it is reported together with all
    // loose folders it could not be checked for.
    file("expansion.MPQ", "junk");
    fs::create_directories(game / "Interface/AddOns/Vantorel_Bags");
    // No archive holds this addon, so it appears in the sentence about the unreadable archive and
    // nowhere else.
    fs::create_directories(game / "Interface/AddOns/Vantorel_Core");
    EXPECT_EQ(audit(),
              (std::vector<std::string>{
                  "expansion.MPQ cannot be read (expansion.MPQ: not an MPQ archive (no MPQ header at offset "
                  "0)), so it cannot be ruled out as a second copy of the loose first-party folder(s) "
                  "Vantorel_Bags, Vantorel_Core.",
                  "Vantorel_Bags is a loose folder in " + addons_dir() +
                      " and also inside common.MPQ. The client lists one entry and runs the LOOSE copy "
                      "(probe B, 2026-09-24), so the archive copy we ship is silently ignored. Remove the "
                      "loose folder, or stop shipping the addon in the archive."}));
}

TEST_F(Audit, OpensNoOtherArchiveWithoutALooseFirstPartyFolder) {
    final_archive();
    // Neither file is an archive, so opening one would produce a finding; the empty result shows
    // that they were left alone.
    file("expansion.MPQ", "junk");
    file("patch.MPQ", "junk");
    EXPECT_EQ(audit(), std::vector<std::string>{});
}

TEST_F(Audit, ObjectsFromTheSlotGuardOn) {
    final_archive();
    // Gives patch-A10 to patch-A35, 26 names of equal length that all rank below patch-Z.
    for (int i = 0; i < 26; ++i) file("patch-A" + std::to_string(10 + i) + ".MPQ");
    EXPECT_EQ(audit(), std::vector<std::string>{});  // 27 patch archives, 55 slots
    // The 28th patch archive brings the sum to 28 + 28 = 56, which is the guard itself, so the
    // check fires on reaching it and not first beyond it.
    file("patch-B.MPQ");
    EXPECT_EQ(audit(),
              std::vector<std::string>{
                  "56 of 64 archive handle slots are in use (28 patch archives + 28 for the fixed table), at "
                  "or past the guard of 56. The ceiling is mov ebx,0x40 at VA 0x405e2e (immediate byte at "
                  "0x405e2f), which sizes the handle array the loader writes into unchecked. Merge archives, "
                  "or apply the ceiling patch (VA 0x405e2f and 0x5d0048/0x5d006c/0x5d0071, 40 -> 7F, as "
                  "Tallowen.exe does) before adding more."});
}

// Every path below `root` (links not followed) with its type, size and modification time.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    // Two snapshots are equal when no path was added or removed and types, sizes and modification
    // times agree. File contents are not read.
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        // Looks at the link itself, so a dangling link is recorded as a link and causes no error.
        const auto status = it->symlink_status();
        std::ostringstream state;
        state << static_cast<int>(status.type());
        if (fs::is_regular_file(status))
            state << ' ' << it->file_size() << ' '
                  << fs::last_write_time(it->path()).time_since_epoch().count();
        out[it->path().string()] = state.str();
    }
    return out;
}

TEST_F(Audit, SurvivesMessyFoldersAndWritesNothing) {
    VTL_SKIP_UNDER_WINE("symbolic links cannot be created");
    final_archive();
    for (int i = 0; i < 300; ++i) file("patch-Q" + std::to_string(100 + i) + ".MPQ", "junk");
    fs::create_directories(data / "patch-V07.MPQ");                 // a folder, not an archive
    fs::create_symlink(data / "gone.MPQ", data / "patch-V08.MPQ");  // dangling
    test::write_file(dir / "outside/real.MPQ", "not an archive");
    fs::create_symlink(dir / "outside/real.MPQ", data / "patch-V09.MPQ");  // leads out of the install
    fs::create_symlink(dir / "outside", game / "Interface");               // so does Interface
    fs::create_directories(dir / "outside/AddOns/Vantorel_Core");
    file("patch-\xFF\xFE.MPQ", "");
    // The signature alone, without the rest of the 32-byte header, so it counts as no archive.
    file("patch-V10.MPQ", std::string("MPQ\x1A", 4));

    // Taken after the whole layout exists and before the audit. The outside folder needs its own
    // snapshot, because the walk through the game folder stops at the links.
    const auto before_game = snapshot(game), before_outside = snapshot(dir / "outside");
    const auto got = audit();
    EXPECT_EQ(snapshot(game), before_game);
    EXPECT_EQ(snapshot(dir / "outside"), before_outside);

    // Compares beginnings of findings, since with hundreds of archives the complete list is not
    // spelled out.
    const auto has = [&](std::string_view start) {
        return std::any_of(got.begin(), got.end(),
                           [&](const std::string& s) { return s.starts_with(start); });
    };
    EXPECT_TRUE(has("patch-V09.MPQ cannot be read (patch-V09.MPQ: not an MPQ archive"));
    EXPECT_TRUE(has("patch-V10.MPQ cannot be read (patch-V10.MPQ: not an MPQ archive"));
    EXPECT_TRUE(has("patch-\xFF\xFE.MPQ has a non-ASCII name."));
    EXPECT_TRUE(has(
        "patch-\xFF\xFE.MPQ sorts after patch-Z.MPQ and silently beats it. At character 7 '\xFF' (0xFF)"));
    // A folder and a dangling link are no archives, so they give no finding and take no handle
    // slot.
    EXPECT_FALSE(has("patch-V07.MPQ"));
    EXPECT_FALSE(has("patch-V08.MPQ"));
    // The loose folder, found through the link, makes every archive of the client a suspect to probe.
    EXPECT_TRUE(
        has("patch-Q100.MPQ cannot be read (patch-Q100.MPQ: not an MPQ archive (no MPQ header at offset 0)), "
            "so it cannot be ruled out as a second copy of the loose first-party folder(s) Vantorel_Core."));
    // The 304 are 300 patch-Q files, patch-Z, patch-V09, patch-V10 and the one with the
    // undecodable name; with the 28 fixed slots that makes 332.
    EXPECT_TRUE(
        has("332 of 64 archive handle slots are in use (304 patch archives + 28 for the fixed table)"));
}

}  // namespace
}  // namespace vtl::core::archive
