/*
 * Checks how first-party add-on folders are recognised, from a bare name up to a whole MPQ
 * archive. is_vantorel_addon judges one name, addon_of takes the folder name out of an archive
 * path, and our_addons gathers such names into a list with one spelling per folder, compared
 * without regard to case. addons_in_archive comes last and is run on archives built in a temporary
 * folder.
 */
#include "core/archive/vtladdons.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "base/text.h"
#include "mpq/writer.h"
#include "support/expect_throw.h"
#include "support/temp_dir.h"

namespace vtl::core::archive {
namespace {

TEST(IsVantorelAddon, AcceptsThePrefixInAnyCaseAfterLeadingBangs) {
    for (const char* name : {"Vantorel_Core", "VANTOREL_bags", "!!Vantorel_Loader", "vantorel_"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(is_vantorel_addon(name));
    }
}

TEST(IsVantorelAddon, RejectsOtherNamesPathsAndBangsOnly) {
    // The underscore belongs to the prefix, so "VantorelBags" fails, and a slash or backslash
    // spoils a name that would otherwise pass. A leading space is not skipped the way leading
    // bangs are.
    for (const char* name :
         {"VantorelBags", "Guild_Vantorel_Tools", "Blizzard_TalentUI", "", "!!!", "Vantorel_Core/../Other",
          "Vantorel_Core\\x", "Vantorel_Core/", "vantorel", " Vantorel_X"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(is_vantorel_addon(name));
    }
}

TEST(AddonOf, GivesTheThirdSegmentOfPathsUnderInterfaceAddOns) {
    struct Case {
        const char* path;
        std::optional<std::string> folder;
    };
    // A folder counts once a separator closes it: "Vantorel_Core" at the very end of a path could
    // be a plain file and gives nullopt, and so does an empty third segment.
    const Case cases[] = {
        {"Interface\\AddOns\\Vantorel_Core\\Core.lua", "Vantorel_Core"},
        {"Interface/AddOns/Vantorel_Core/Core.lua", "Vantorel_Core"},
        {"INTERFACE\\addons\\Vantorel_Core\\Sub\\Core.lua", "Vantorel_Core"},
        {"Interface\\AddOns\\Vantorel_Core\\", "Vantorel_Core"},
        {"Interface\\AddOns\\Vantorel_Core", std::nullopt},
        {"Interface\\AddOns\\\\Core.lua", std::nullopt},
        {"Interface\\GlueXML\\Vantorel_Core\\Core.lua", std::nullopt},
        {"World\\AddOns\\Vantorel_Core\\Core.lua", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(addon_of(c.path), c.folder);
    }
}

TEST(OurAddons, KeepsTheFirstSpellingPerFolderSortedByLowerCase) {
    EXPECT_EQ(
        our_addons({"Interface\\AddOns\\Vantorel_Core\\Core.lua", "Interface\\AddOns\\VANTOREL_CORE\\X.lua",
                    "Interface\\AddOns\\Vantorel_Bags\\Bags.toc", "Interface\\AddOns\\Blizzard_X\\X.toc",
                    "Interface\\AddOns\\Vantorel_Loose"}),
        (std::vector<std::string>{"Vantorel_Bags", "Vantorel_Core"}));
}

TEST(LowerName, LowersNonAsciiLettersAndKeepsInvalidBytes) {
    EXPECT_EQ(lower_name("VANTOREL_\xC3\x84RGER"), "vantorel_\xC3\xA4rger");  // Ä -> ä
    EXPECT_EQ(lower_name("\xD0\x96\xCE\xA3"), "\xD0\xB6\xCF\x83");            // Ж Σ -> ж σ
    // \xFF never occurs in UTF-8 and \xC3 lacks its second byte here, so both pass through while
    // the A before them is still lowered.
    EXPECT_EQ(lower_name("A\xFF\xC3"), "a\xFF\xC3");
    EXPECT_EQ(
        our_addons({"Interface\\AddOns\\Vantorel_\xC3\x84\\a", "Interface\\AddOns\\VANTOREL_\xC3\xA4\\b"}),
        (std::vector<std::string>{"Vantorel_\xC3\x84"}));
}

TEST(AddonsInArchive, ListsTheFirstPartyFoldersOfTheListfile) {
    test::TempDir dir;
    test::write_file(dir / "src", "x");
    const std::map<std::string, std::filesystem::path> files = {
        {"Interface\\AddOns\\Vantorel_Core\\Core.lua", dir / "src"},
        {"Interface\\AddOns\\!Vantorel_Early\\Early.toc", dir / "src"},
        {"Interface\\AddOns\\Blizzard_X\\X.toc", dir / "src"},
        {"World\\Maps\\Map.adt", dir / "src"}};
    mpq::build(files, dir / "patch-V01.MPQ");
    EXPECT_EQ(addons_in_archive(dir / "patch-V01.MPQ"),
              (std::vector<std::string>{"!Vantorel_Early", "Vantorel_Core"}));
    // The same files packed with false as the last argument give an empty list and no error, so an
    // empty result does not prove that an archive holds no such folder.
    mpq::build(files, dir / "patch-V02.MPQ", mpq::DEFAULT_SECTOR_SHIFT, false);
    EXPECT_EQ(addons_in_archive(dir / "patch-V02.MPQ"), std::vector<std::string>{});  // unknown, not none
}

TEST(AddonsInArchive, FailsForAnArchiveThatCannotBeRead) {
    test::TempDir dir;
    test::write_file(dir / "patch-V01.MPQ", "plain text");
    test::expect_throw<ArchiveError>([&] { addons_in_archive(dir / "patch-V01.MPQ"); },
                                     "patch-V01.MPQ: not an MPQ archive (no MPQ header at offset 0)");
    test::expect_throw<ArchiveError>([&] { addons_in_archive(dir / "missing.MPQ"); }, "missing.MPQ: ...");
}

}  // namespace
}  // namespace vtl::core::archive
