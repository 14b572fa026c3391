/*
 * Checks the model of the order in which the client ranks its archives, from the comparison of two
 * names up to a whole data folder. sort_key turns a relative path into the string that decides
 * rank, and patch_archives lists fixed names first and then the wildcard matches in ascending key
 * order. client_order puts the base archives below that list and alternate.MPQ on top, so a later
 * entry outranks an earlier one. slots_used counts the handles such a folder takes, while band_of,
 * is_ours and ours pick out our own archives by name. The files hold a single byte, because only
 * names and file types matter here.
 */
#include "core/archive/load_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "base/text.h"
#include "platform/fs.h"
#include "support/other_user.h"
#include "support/temp_dir.h"
#include "support/wine.h"

namespace vtl::core::archive {

namespace fs = std::filesystem;

namespace {

using test::TempDir;

// A data folder with the given files ("enUS/patch-enUS-1.MPQ" lies in the locale folder).
void make_files(const fs::path& data, const std::vector<std::string>& relatives) {
    for (const std::string& relative : relatives) test::write_file(data / path_from_utf8(relative), "x");
}

// client_order returns full paths. This reduces them to the form patch_archives uses, with forward
// slashes on every platform, and works on the text alone, so links are not resolved.
std::vector<std::string> names_of(const std::vector<fs::path>& paths, const fs::path& data) {
    std::vector<std::string> out;
    for (const fs::path& p : paths) out.push_back(p.lexically_relative(data).generic_string());
    return out;
}

// Because the whole relative path goes into the key, a locale patch is compared by its folder name
// before its file name.
TEST(SortKey, IsTheFoldedDataRelativePathWithBackslashes) {
    EXPECT_EQ(sort_key("patch-A.MPQ"), "data\\patch-a.mpq");
    EXPECT_EQ(sort_key("enUS/patch-enUS-2.MPQ"), "data\\enus\\patch-enus-2.mpq");
    EXPECT_EQ(sort_key("patch-a.mpq"), sort_key("PATCH-A.MPQ"));
}

// Folding goes to lower case, and that matters for '_' (0x5F): it is below 'a' (0x61) but would be
// above 'A' (0x41). Bytes must compare unsigned, or 0xC3 would be negative and rank below every
// letter. enUS falls below the Data patches because 'e' (0x65) is below 'p' (0x70).
TEST(SortKey, RanksNamesAsTheClientDoes) {
    struct Case {
        const char* why;
        const char* lower;
        const char* higher;
    };
    const Case cases[] = {
        {"'.' is below every letter", "patch-Z.MPQ", "patch-ZA.MPQ"},
        {"'.' is below every letter, twice", "patch-Z.MPQ", "patch-ZZ.MPQ"},
        {"a longer name ranks above its prefix", "patch-Z.MPQ", "patch-Z.MPQ.MPQ"},
        {"'-' is below '.'", "patch-Z-hotfix.MPQ", "patch-Z.MPQ"},
        {"C below CA", "patch-C.MPQ", "patch-CA.MPQ"},
        {"digit by digit: W10 below W2", "patch-W10.MPQ", "patch-W2.MPQ"},
        {"zero-padded widths order numerically", "patch-W02.MPQ", "patch-W10.MPQ"},
        {"enUS patches rank below every Data patch", "enUS/patch-enUS-9.MPQ", "patch-A.MPQ"},
        {"ruRU patches rank above patch-Z", "patch-Z.MPQ", "ruRU/patch-ruRU-1.MPQ"},
        {"zhTW patches rank above patch-Z", "patch-Z.MPQ", "zhTW/patch-zhTW-1.MPQ"},
        {"bytes above 0x7F compare unsigned", "patch-Z.MPQ", "patch-\xC3\xA9.MPQ"},
        {"0x7F is above 'z'", "patch-Z.MPQ", "patch-\x7F.MPQ"},
        {"'~' is above 'z'", "patch-Z.MPQ", "patch-~.MPQ"},
        {"'_' is below 'a' after folding", "patch-_.MPQ", "patch-A.MPQ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_LT(sort_key(c.lower), sort_key(c.higher));
    }
}

// The star may match nothing, as in patch-.mpq. For patch-a.mpq.mpq it has to take "a.mpq", so a
// matcher that settled for the first ".mpq" would wrongly fail.
TEST(Glob, MatchesRunsOfAnyLengthAndEveryOtherByteExactly) {
    struct Case {
        const char* name;
        bool matches;
    };
    const Case cases[] = {{"patch-a.mpq", true},      {"patch-.mpq", true},     {"patch-a.mpq.mpq", true},
                          {"patch-a.mpq.bak", false}, {"patch.mpq", false},     {"xpatch-a.mpq", false},
                          {"patch-a.mpqx", false},    {"patch-\xff.mpq", true}, {"patch-a.mp", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detail::glob(c.name, "patch-*.mpq"), c.matches);
    }
    EXPECT_TRUE(detail::glob("patch-enus-1.mpq", "patch-enus-*.mpq"));
    EXPECT_FALSE(detail::glob("patch-enus.mpq", "patch-enus-*.mpq"));
}

// patch.MPQ precedes enUS/patch-enUS-1.MPQ although its key is higher: fixed names form a group of
// their own, and the key orders only the wildcard matches behind them.
TEST(PatchArchives, OrdersFixedNamesFirstThenWildcardMatchesAscending) {
    TempDir dir;
    const auto data = dir / "Data";
    make_files(data,
               {"patch.MPQ", "patch-A.MPQ", "patch-Z.MPQ", "enUS/patch-enUS.MPQ", "enUS/patch-enUS-1.MPQ"});
    EXPECT_EQ(patch_archives(data),
              (std::vector<std::string>{"enUS/patch-enUS.MPQ", "patch.MPQ", "enUS/patch-enUS-1.MPQ",
                                        "patch-A.MPQ", "patch-Z.MPQ"}));
}

TEST(PatchArchives, RanksTheEdgeCaseNamesByTheirWholeName) {
    TempDir dir;
    const auto data = dir / "Data";
    const std::vector<std::string> expected = {"patch-C.MPQ",     "patch-CA.MPQ",       "patch-W10.MPQ",
                                               "patch-W2.MPQ",    "patch-Z-hotfix.MPQ", "patch-Z.MPQ",
                                               "patch-Z.MPQ.MPQ", "patch-ZA.MPQ",       "patch-zz.mpq",
                                               "patch-~.MPQ",     "patch-\xC3\xA9.MPQ"};
    std::vector<std::string> shuffled = expected;
    // Creates the files in the reverse of the expected order, so that a listing in order of
    // creation could not pass by chance.
    std::reverse(shuffled.begin(), shuffled.end());
    make_files(data, shuffled);
    EXPECT_EQ(patch_archives(data), expected);
}

// The locale is requested as enUS, and the result keeps the spelling found on disk. This matters
// on file systems that distinguish case, where a plain path lookup would miss the folder.
TEST(PatchArchives, FindsTheLocaleFolderWhateverItsLetterCase) {
    TempDir dir;
    const auto data = dir / "Data";
    make_files(data, {"ENUS/patch-enus.mpq", "ENUS/PATCH-ENUS-2.MPQ"});
    EXPECT_EQ(patch_archives(data, "enUS"),
              (std::vector<std::string>{"ENUS/patch-enus.mpq", "ENUS/PATCH-ENUS-2.MPQ"}));
}

// In the locale folder only names that carry the locale count, so enUS/patch-1.MPQ and
// enUS/patch.MPQ are left out. patchA.MPQ lacks the hyphen, and the .bak file does not end in
// .MPQ.
TEST(PatchArchives, MatchesFixedAndWildcardNamesOnlyWhereTheClientLooks) {
    TempDir dir;
    const auto data = dir / "Data";
    make_files(data, {"patch.MPQ", "patch-enUS.MPQ", "patch-enUS-1.MPQ.bak", "enUS/patch-1.MPQ",
                      "enUS/patch-enUS.MPQ", "patchA.MPQ", "enUS/patch.MPQ"});
    // patch.MPQ is found by its fixed name only; patch-enUS.MPQ in Data itself is an ordinary wildcard match.
    EXPECT_EQ(patch_archives(data),
              (std::vector<std::string>{"enUS/patch-enUS.MPQ", "patch.MPQ", "patch-enUS.MPQ"}));
}

// 'r' (0x72) and 'z' (0x7A) are above 'p' (0x70), so these folders sort behind every patch- name
// in Data.
TEST(PatchArchives, PutsLocalePatchesOfRuRuAndZhTwAbovePatchZ) {
    for (const char* locale : {"ruRU", "zhTW"}) {
        SCOPED_TRACE(locale);
        TempDir dir;
        const auto data = dir / "Data";
        const std::string loc = locale;
        make_files(data, {"patch-Z.MPQ", loc + "/patch-" + loc + "-1.MPQ"});
        EXPECT_EQ(patch_archives(data, locale),
                  (std::vector<std::string>{"patch-Z.MPQ", loc + "/patch-" + loc + "-1.MPQ"}));
    }
}

TEST(PatchArchives, SkipsFoldersDanglingLinksAndNonArchives) {
    VTL_SKIP_UNDER_WINE("symbolic links cannot be created");
    TempDir dir;
    const auto data = dir / "Data";
    make_files(data, {"patch-A.MPQ"});
    test::write_file(dir / "outside/target.MPQ", "x");
    // Has a matching name but is a folder, so the name alone must not be enough.
    fs::create_directories(data / "patch-B.MPQ");
    fs::create_symlink(data / "missing.MPQ", data / "patch-C.MPQ");
    fs::create_symlink(dir / "outside/target.MPQ", data / "patch-D.MPQ");  // a link to a file counts
    fs::create_symlink(data / "patch-E.MPQ", data / "patch-E.MPQ");        // a loop does not
    EXPECT_EQ(patch_archives(data), (std::vector<std::string>{"patch-A.MPQ", "patch-D.MPQ"}));
}

TEST(PatchArchives, HandlesHundredsOfArchives) {
    TempDir dir;
    const auto data = dir / "Data";
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) {
        char name[32];
        // Padding to three digits makes numeric order and rank order the same, so `names` can
        // serve as the expected result without sorting.
        std::snprintf(name, sizeof name, "patch-W%03d.MPQ", i);
        names.push_back(name);
    }
    make_files(data, names);
    EXPECT_EQ(patch_archives(data), names);
    // 300 patch archives plus the 28 fixed slots. The count goes past 64 without being capped.
    EXPECT_EQ(slots_used(data), 328u);
}

// A folder that exists but cannot be read must raise an error, since an empty result would look
// like a folder without patches. Root ignores permission bits, so the call is made through a
// helper for unprivileged users.
TEST(PatchArchives, FailsWhenAnExistingFolderCannotBeListed) {
    VTL_LINUX_ONLY("POSIX permissions");
    TempDir dir;
    test::let_others_through(dir.path());
    const auto data = dir / "Data";
    make_files(data, {"patch-A.MPQ"});
    fs::permissions(data, fs::perms::none);
    EXPECT_TRUE(test::throws_for_unprivileged<fs::filesystem_error>([&] { patch_archives(data); }));
    // Restores access, without which the folder could not be listed again for removal.
    fs::permissions(data, fs::perms::owner_all);
}

TEST(PatchArchives, PassesOnFailuresOtherThanAMissingFolder) {
    VTL_SKIP_UNDER_WINE("a 300-character name reads as missing, not as too long");
    TempDir dir;
    // Common Linux file systems allow 255 bytes for a name, so 300 fail with a different error
    // than a folder that does not exist.
    EXPECT_THROW(patch_archives(dir / std::string(300, 'D')), fs::filesystem_error);  // name too long
}

TEST(PatchArchives, IgnoresALocaleThatWouldLeaveTheDataFolder) {
    TempDir dir;
    const auto data = dir / "Data";
    make_files(data, {"patch-A.MPQ"});
    // Lies beside Data, exactly where the locale ".." would lead: Data/../patch-..-1.MPQ. Had the
    // locale been joined to the path unchecked, this file would show up in the result.
    make_files(dir.path(), {"patch-..-1.MPQ"});
    EXPECT_EQ(patch_archives(data, ".."), (std::vector<std::string>{"patch-A.MPQ"}));
    EXPECT_EQ(patch_archives(data, "../Data"), (std::vector<std::string>{"patch-A.MPQ"}));
}

// The base archives come out in an order no sorting by name would give, with the locale ones
// lowest. LICHKING.MPQ is found in capitals and keeps that spelling.
TEST(ClientOrder, PutsBaseArchivesFirstInReverseTableOrderAndAlternateLast) {
    TempDir dir;
    const auto data = dir / "Data";
    make_files(data, {"expansion.MPQ", "common.MPQ", "LICHKING.MPQ", "enUS/locale-enUS.MPQ",
                      "enUS/lichking-speech-enUS.MPQ", "alternate.MPQ", "patch.MPQ", "patch-Z.MPQ"});
    EXPECT_EQ(names_of(client_order(data), data),
              (std::vector<std::string>{"enUS/lichking-speech-enUS.MPQ", "enUS/locale-enUS.MPQ", "common.MPQ",
                                        "LICHKING.MPQ", "expansion.MPQ", "patch.MPQ", "patch-Z.MPQ",
                                        "alternate.MPQ"}));
    EXPECT_EQ(client_order(data).front(), data / "enUS" / "lichking-speech-enUS.MPQ");
    // The five base archives are covered by the 28 fixed slots. The 2 are patch.MPQ and
    // patch-Z.MPQ, and the 1 is alternate.MPQ.
    EXPECT_EQ(slots_used(data), 28u + 2u + 1u);
}

// A missing folder and a regular file in its place both give an empty list rather than an error.
TEST(ClientOrder, IsEmptyForAMissingDataFolderWhichStillUsesTheFixedSlots) {
    TempDir dir;
    EXPECT_TRUE(client_order(dir / "nowhere").empty());
    EXPECT_EQ(slots_used(dir / "nowhere"), 28u);
    test::write_file(dir / "file", "x");
    EXPECT_TRUE(client_order(dir / "file").empty());
}

// The digits stay text so that their padding survives: "01" and "1" would be equal as numbers, and
// mixed widths could no longer be told apart. The letter comes back in upper case, and a leading
// path is dropped with either kind of slash.
TEST(BandOf, ReadsTheLetterAndTheDigitsAsWritten) {
    struct Case {
        const char* name;
        std::optional<BandName> band;
    };
    const Case cases[] = {
        {"patch-w01.mpq", BandName{'W', "01"}},
        {"Data\\patch-X3.MPQ", BandName{'X', "3"}},
        {"Data/enUS/PATCH-Y007.Mpq", BandName{'Y', "007"}},
        {"patch-V.MPQ", std::nullopt},
        {"patch-V1a.MPQ", std::nullopt},
        {"patch-Z.MPQ", std::nullopt},
        {"patch-Q01.MPQ", std::nullopt},
        {"patch-V01.MPQ.bak", std::nullopt},
        {"xpatch-V01.MPQ", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(band_of(c.name), c.band);
    }
}

// The whole file name has to match. patch-Z.MPQ.MPQ only begins like the final archive, and
// patch-Wx.MPQ has a band letter but no digits, so neither counts as ours.
TEST(IsOurs, AcceptsTheFinalArchiveAndBandNamesInAnyCase) {
    for (const char* name : {"PATCH-Z.mpq", "patch-Z.MPQ", "Data/patch-v01.MPQ", "patch-Y2.MPQ"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(is_ours(name));
    }
    for (const char* name : {"patch-ZA.MPQ", "patch-Z.MPQ.MPQ", "patch-A.MPQ", "patch-Wx.MPQ", "patch.MPQ"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(is_ours(name));
    }
}

// Returns full paths, lowest rank first, so patch-Z.MPQ comes last. patch-Wx.MPQ is dropped for
// its malformed name, the other three because they are not ours.
TEST(Ours, ListsPresentRealmArchivesInRankOrder) {
    TempDir dir;
    const auto data = dir / "Data";
    make_files(data, {"common.MPQ", "patch.MPQ", "patch-A.MPQ", "patch-V01.MPQ", "patch-Z.MPQ",
                      "patch-W01.MPQ", "patch-Wx.MPQ"});
    EXPECT_EQ(ours(data),
              (std::vector<fs::path>{data / "patch-V01.MPQ", data / "patch-W01.MPQ", data / "patch-Z.MPQ"}));
}

}  // namespace
}  // namespace vtl::core::archive
