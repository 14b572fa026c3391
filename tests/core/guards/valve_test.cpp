/*
 * Exercises the guards that run before the game starts: finding the addons that archives in Data
 * ship, moving stale loose copies of them out of Interface/AddOns, and writing disabled lines into
 * the characters' AddOns.txt files. The tests build small install trees in temporary folders, run
 * a step, then compare the returned report and the files on disk. An ownership record ties the
 * valve tests together: engage returns it and passes it to a save callback, and release or a later
 * reconcile takes it back to restore the displaced lines. The last group runs before_launch, which
 * does discovery, purge and valve in that order.
 */
#include "core/guards/valve.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ctime>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "base/errors.h"
#include "base/text.h"
#include "core/guards/guard.h"
#include "core/guards/purge.h"
#include "mpq/writer.h"
#include "platform/fs.h"
#include "support/expect_throw.h"
#include "support/mpq_craft.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wine.h"

namespace vtl::core::guards {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// How a guard's line gives the system's reason: "File name too long" as "file name too long".
std::string clause_of(std::errc code) {
    // The text comes from the standard library at run time, so the expectations follow the wording
    // of the platform the tests run on instead of a fixed string.
    std::string reason = std::make_error_code(code).message();
    // std::tolower is undefined for a negative value other than EOF, and a plain char may be
    // signed, hence the cast to unsigned char before the call.
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return reason;
}

// The key is the lower-case form of the name and the value its normal spelling. A folder called
// VANTOREL_CORE therefore still matches, through the key vantorel_core.
const ShippedMap CORE_AND_BAGS = {{"vantorel_bags", "Vantorel_Bags"}, {"vantorel_core", "Vantorel_Core"}};

// A real archive holding one small file under each name; with `listfile` false it has no (listfile).
void make_archive(const TempDir& dir, const std::string& relative, const std::vector<std::string>& names,
                  bool listfile = true) {
    // One source file backs every entry of the archive, because the tests that use these archives
    // depend on the entry names and not on the contents.
    write_file(dir / "archive-source.txt", "-- addon file");
    std::map<std::string, fs::path> files;
    for (const std::string& name : names) files[name] = dir / "archive-source.txt";
    // A fresh temporary folder has no Data folder yet, so the parent is made before the archive is
    // built into it.
    fs::create_directories((dir / relative).parent_path());
    mpq::build(files, dir / relative, mpq::DEFAULT_SECTOR_SHIFT, listfile);
}

// symlink_status looks at the link itself, so a dangling link counts as present. fs::exists on the
// plain path would follow the link and answer false.
bool present(const fs::path& path) { return fs::exists(fs::symlink_status(path)); }

// Of the five entries in patch-V01.MPQ one names a shipped addon. Vantorel_Bags has a Lua file but
// no .toc, the .toc of Vantorel_Map lies one folder too deep, and Other_Addon lacks the Vantorel_
// prefix.
TEST(ShippedAddons, NamesAddonsWithTheirOwnTocInBandVArchivesDirectlyInData) {
    TempDir dir;
    make_archive(dir, "Data/patch-V01.MPQ",
                 {test::addon_toc("Vantorel_Core"), "Interface\\AddOns\\Vantorel_Core\\Core.lua",
                  "Interface\\AddOns\\Vantorel_Bags\\Bags.lua",
                  "Interface\\AddOns\\Vantorel_Map\\Sub\\Vantorel_Map.toc", test::addon_toc("Other_Addon")});
    // Forward slashes, a lower-case archive name and capitals in the addon name still lead to the
    // key vantorel_core. The expected spelling stays the one from patch-V01.MPQ, and the leading
    // exclamation mark of !Vantorel_Early does not exclude it.
    make_archive(dir, "Data/patch-v02.mpq",
                 {"Interface/AddOns/VANTOREL_CORE/vantorel_core.TOC", test::addon_toc("!Vantorel_Early")});
    // An archive outside the V band is passed over silently: Vantorel_World turns up neither among
    // the shipped addons nor in the errors.
    make_archive(dir, "Data/patch-W01.MPQ", {test::addon_toc("Vantorel_World")});
    make_archive(dir, "Data/patch-V03.MPQ", {test::addon_toc("Vantorel_Hidden")}, false);
    write_file(dir / "Data/patch-V04.MPQ", "not an archive");
    // This file is no archive either, so reading it would add a third error. The count of two
    // below shows that archives in subfolders of Data are not opened.
    write_file(dir / "Data/enUS/patch-V01.MPQ", "never read");

    const Discovery found = shipped_addons(dir.path());
    EXPECT_EQ(found.shipped,
              (ShippedMap{{"!vantorel_early", "!Vantorel_Early"}, {"vantorel_core", "Vantorel_Core"}}));
    // ASSERT rather than EXPECT, because the next checks index into the vector and must not run
    // when it is shorter.
    ASSERT_EQ(found.errors.size(), 2u);
    EXPECT_EQ(found.errors[0], "patch-V03.MPQ: has no (listfile), so the addons inside it cannot be named");
    // rfind with position 0 can match at the start alone, which makes this a prefix test. The
    // reason after the archive's name is left open and printed on failure.
    EXPECT_EQ(found.errors[1].rfind("patch-V04.MPQ: ", 0), 0u) << found.errors[1];
}

TEST(ShippedAddons, AnInstallWithoutDataShipsNothingAndReportsNothing) {
    TempDir dir;
    const Discovery found = shipped_addons(dir.path());
    EXPECT_TRUE(found.shipped.empty());
    EXPECT_TRUE(found.errors.empty());
}

// An install folder with loose addon folders.
struct Install {
    TempDir dir;
    fs::path root() const { return dir.path(); }
    fs::path addons() const { return dir / "Interface/AddOns"; }
    // Stale copies are moved here first and deleted afterwards. A purge that can empty this folder
    // removes the folder as well, so tests check for its absence after a full clean-up.
    fs::path holding() const { return dir / "Interface/VantorelPurged"; }
    void addon(const std::string& folder) const {
        // Folder and .toc share one name, as the game expects of an addon. Both parts go through
        // path_from_utf8, so that a name beyond ASCII reaches the disk in the right encoding on
        // every platform.
        write_file(addons() / path_from_utf8(folder) / path_from_utf8(folder + ".toc"), "## Title");
    }
};

// The marker is honoured before the purge touches anything: the stale addon stays, and so does the
// entry left in the holding folder, which an ordinary run would try to delete.
TEST(Purge, DoesNothingAtAllWhenTheDevMarkerIsPresent) {
    Install game;
    game.addon("Vantorel_Core");
    write_file(game.holding() / "Old.1", "x");
    write_file(game.root() / "vantorel-ui-dev", "");
    const PurgeReport report = purge(game.root(), CORE_AND_BAGS);
    EXPECT_EQ(report.skipped, "vantorel-ui-dev is present in the install folder");
    EXPECT_TRUE(report.removed.empty());
    EXPECT_TRUE(present(game.addons() / "Vantorel_Core/Vantorel_Core.toc"));
    EXPECT_TRUE(present(game.holding() / "Old.1"));
    EXPECT_TRUE(dev_mode(game.root()));
}

// A linked Interface or AddOns folder may lead to a source tree, where moving folders out would
// destroy the originals. The purge gives up as a whole in that case and says why in skipped.
TEST(Purge, NeverWorksThroughALinkedInterfaceOrAddOnsFolder) {
    VTL_SKIP_UNDER_WINE("symbolic links cannot be created");
    struct Case {
        const char* linked;
        const char* skipped;
    };
    const Case cases[] = {
        {"Interface", "Interface is a link or junction; the purge never works through one"},
        {"Interface/AddOns", "Interface/AddOns is a link or junction; the purge never works through one"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.linked);
        TempDir source;
        Install game;
        // Both cases keep the addon at tree/AddOns/Vantorel_Core. For "Interface" the tree is
        // source/Interface and is linked itself; for "Interface/AddOns" the tree is the source
        // folder and its AddOns subfolder is linked.
        const fs::path tree = std::string(c.linked) == "Interface" ? source / "Interface" : source.path();
        write_file(tree / "AddOns/Vantorel_Core/Vantorel_Core.toc", "## Title");
        // Makes just the parent of the link, which is the install folder in the first case and its
        // Interface folder in the second. The last part of the path must stay free for the link.
        fs::create_directories((game.root() / c.linked).parent_path());
        fs::create_directory_symlink(std::string(c.linked) == "Interface" ? tree : tree / "AddOns",
                                     game.root() / c.linked);
        const PurgeReport report = purge(game.root(), CORE_AND_BAGS);
        EXPECT_EQ(report.skipped, c.skipped);
        EXPECT_TRUE(present(tree / "AddOns/Vantorel_Core/Vantorel_Core.toc"));
    }
}

TEST(Purge, MovesStaleCopiesOutAndDeletesThemLeavingEverythingElse) {
    Install game;
    game.addon("VANTOREL_CORE");
    write_file(game.addons() / "VANTOREL_CORE/Sub/deep.lua", "x");
    game.addon("Vantorel_Unknown");
    game.addon("Other_Addon");
    // The name is in the shipped map, but a plain file is no addon folder, so the purge neither
    // moves it nor mentions it.
    write_file(game.addons() / "Vantorel_Bags", "a file, not a folder");

    const PurgeReport report = purge(game.root(), CORE_AND_BAGS);
    // The fields are, in order, skipped, removed, kept_unknown, leftover and errors. The removed
    // name has the spelling found on disk, not the one in the map. Vantorel_Unknown is reported
    // because it has the prefix without being shipped; Other_Addon appears nowhere.
    EXPECT_EQ(report, (PurgeReport{"", {"VANTOREL_CORE"}, {"Vantorel_Unknown"}, 0, {}}));
    EXPECT_FALSE(present(game.addons() / "VANTOREL_CORE"));
    EXPECT_FALSE(present(game.holding()));
    EXPECT_TRUE(present(game.addons() / "Vantorel_Unknown/Vantorel_Unknown.toc"));
    EXPECT_TRUE(present(game.addons() / "Other_Addon/Other_Addon.toc"));
    EXPECT_EQ(read_file(game.addons() / "Vantorel_Bags"), "a file, not a folder");
}

// Without a map the purge looks into the archives itself. Vantorel_Bags sits in an archive that
// cannot name its contents, so its loose folder counts as unknown and is kept, while the discovery
// error is passed on in the report.
TEST(Purge, RunsTheDiscoveryItselfAndKeepsFoldersItCannotSee) {
    Install game;
    make_archive(game.dir, "Data/patch-V01.MPQ", {test::addon_toc("Vantorel_Core")});
    make_archive(game.dir, "Data/patch-V02.MPQ", {test::addon_toc("Vantorel_Bags")}, false);
    game.addon("Vantorel_Core");
    game.addon("Vantorel_Bags");
    const PurgeReport report = purge(game.root());
    EXPECT_EQ(report.removed, std::vector<std::string>{"Vantorel_Core"});
    EXPECT_EQ(report.kept_unknown, std::vector<std::string>{"Vantorel_Bags"});
    EXPECT_EQ(report.errors,
              std::vector<std::string>{
                  "patch-V02.MPQ: has no (listfile), so the addons inside it cannot be named"});
}

TEST(Purge, TargetNamesCountUpWhileTheStampedNameIsTaken) {
    VTL_SKIP_UNDER_WINE("symbolic links cannot be created");
    TempDir dir;
    // The stamp is handed in as a function, so the test can fix the time and get the same name at
    // each call.
    const auto stamp = [] { return std::string("20260924-153012"); };
    EXPECT_EQ(detail::purge_target(dir.path(), "Vantorel_Core", stamp),
              dir / "Vantorel_Core.20260924-153012");
    // Even an empty plain file takes the name. The counter starts at 2, so the next candidate ends
    // in .2 and the one after that in .3.
    write_file(dir / "Vantorel_Core.20260924-153012", "");
    EXPECT_EQ(detail::purge_target(dir.path(), "Vantorel_Core", stamp),
              dir / "Vantorel_Core.20260924-153012.2");
    fs::create_symlink(dir / "gone", dir / "Vantorel_Core.20260924-153012.2");  // A dangling link counts.
    EXPECT_EQ(detail::purge_target(dir.path(), "Vantorel_Core", stamp),
              dir / "Vantorel_Core.20260924-153012.3");
}

TEST(Purge, StampsAreLocalDateAndTime) {
    // The stamp is in local time, so the zone has to be fixed for a stable result. The tzset call
    // below makes the C library take up the changed variable before the conversion.
    test::ScopedEnv tz("TZ", "UTC");
    ::tzset();
    // The last 55812 seconds of the value are 15 × 3600 + 30 × 60 + 12, which gives the 153012
    // after the dash.
    EXPECT_EQ(detail::stamp(1790263812), "20260924-153012");
}

TEST(Purge, AStaleCopyInUseStopsTheLaunchWithAdviceToCloseIt) {
    VTL_SKIP_UNDER_WINE("a folder is renamed even while a file inside it is open");
    Install game;
    game.addon("Vantorel_Core");
    game.addon("Vantorel_Bags");
    // The open file keeps its folder from being renamed for as long as this object lives, so it
    // has to outlive the purge and the checks that follow.
    platform::HeldFile held(game.addons() / "Vantorel_Core/Vantorel_Core.toc");
    // With one stuck folder that is in use, the message speaks of "it" and ends in advice to close
    // the program. The test below covers the other form, with several folders and mixed reasons.
    test::expect_throw<StaleCopyInUse>([&] { purge(game.root(), CORE_AND_BAGS); },
                                       "An old copy of the Vantorel UI in Interface\\AddOns (Vantorel_Core) "
                                       "would replace the one this client "
                                       "ships, and it could not be moved out of the way. Something has a "
                                       "file inside open - an editor, a file "
                                       "browser or a backup tool. Close it, then press Play again.");
    EXPECT_TRUE(present(game.addons() / "Vantorel_Core/Vantorel_Core.toc"));
    EXPECT_FALSE(present(game.addons() / "Vantorel_Bags"));  // Every folder was tried.
    // The holding folder had to exist for Vantorel_Bags to be moved. It is gone again although the
    // purge ended in an exception, so the clean-up runs on that path too.
    EXPECT_FALSE(present(game.holding()));
}

TEST(Purge, FailuresOfOtherKindsAreListedFolderByFolder) {
    VTL_SKIP_UNDER_WINE("a folder is renamed even while a file inside it is open");
    Install game;
    // The prefix has 9 characters, so the name has 249 and still fits the usual limit of 255. A
    // dot and a 15-character stamp bring it to 265, and the move fails with a reason other than
    // "in use".
    const std::string long_name = "vantorel_" + std::string(240, 'x');  // Too long once stamped.
    game.addon("Vantorel_Core");
    fs::create_directories(game.addons() / long_name);
    platform::HeldFile held(game.addons() / "Vantorel_Core/Vantorel_Core.toc");
    const ShippedMap shipped = {{"vantorel_core", "Vantorel_Core"}, {long_name, long_name}};
    // A try block instead of EXPECT_THROW, because the list of stuck folders in the exception is
    // checked as well as its text.
    try {
        purge(game.root(), shipped);
        ADD_FAILURE() << "no StaleCopyInUse";
    } catch (const StaleCopyInUse& e) {
        const std::string reason = clause_of(std::errc::filename_too_long);
        // A held folder gets the fixed words "in use"; the other failure carries the system's own
        // reason with a small first letter.
        EXPECT_EQ(e.stuck(), (std::vector<StaleCopyInUse::StuckFolder>{{"Vantorel_Core", "in use"},
                                                                       {long_name, reason}}));
        // Closing a program would not help with a name that is too long, so the general advice
        // gives way to one reason for each folder, and "it" becomes "they".
        EXPECT_EQ(
            std::string(e.what()),
            "An old copy of the Vantorel UI in Interface\\AddOns (Vantorel_Core, " + long_name +
                ") would replace the one this client ships, and they could not be moved out of the way. "
                "Vantorel_Core: in use; " +
                long_name + ": " + reason + ".");
    }
}

TEST(Purge, AHoldingFolderThatIsALinkIsRemovedAsALinkAndMadeAnew) {
    VTL_SKIP_UNDER_WINE("symbolic links cannot be created");
    TempDir elsewhere;
    write_file(elsewhere / "precious.txt", "precious");
    Install game;
    game.addon("Vantorel_Core");
    // If the purge used this link as its holding folder, the sweep afterwards would delete what
    // lies in the linked folder. It has to drop the link and make a real folder before moving
    // anything.
    fs::create_directory_symlink(elsewhere.path(), game.holding());
    const PurgeReport report = purge(game.root(), CORE_AND_BAGS);
    EXPECT_EQ(report.removed, std::vector<std::string>{"Vantorel_Core"});
    EXPECT_EQ(read_file(elsewhere / "precious.txt"), "precious");
    EXPECT_FALSE(present(game.holding()));
}

// Unlike a linked Interface or AddOns folder, a single linked addon does not stop the purge.
// Renaming and deleting act on the link itself, so the game loses the stale copy while the source
// folder keeps its files.
TEST(Purge, ALinkedAddonFolderIsMovedAndRemovedAsTheLinkOnly) {
    VTL_SKIP_UNDER_WINE("symbolic links cannot be created");
    TempDir source;
    write_file(source / "Vantorel_Core/Vantorel_Core.toc", "## Source");
    Install game;
    fs::create_directories(game.addons());
    fs::create_directory_symlink(source / "Vantorel_Core", game.addons() / "Vantorel_Core");
    const PurgeReport report = purge(game.root(), CORE_AND_BAGS);
    EXPECT_EQ(report.removed, std::vector<std::string>{"Vantorel_Core"});
    EXPECT_FALSE(present(game.addons() / "Vantorel_Core"));
    EXPECT_EQ(read_file(source / "Vantorel_Core/Vantorel_Core.toc"), "## Source");
}

TEST(Purge, ALinkInsideAStaleCopyIsNeverEntered) {
    VTL_SKIP_UNDER_WINE("symbolic links cannot be created");
    TempDir elsewhere;
    write_file(elsewhere / "precious.txt", "precious");
    Install game;
    game.addon("Vantorel_Core");
    // Deleting the stale copy goes through its subfolders, and following this link would take
    // precious.txt with it. The leftover count of 0 shows that the link itself did go.
    fs::create_directory_symlink(elsewhere.path(), game.addons() / "Vantorel_Core/Libs");
    EXPECT_EQ(purge(game.root(), CORE_AND_BAGS).leftover, 0u);
    EXPECT_EQ(read_file(elsewhere / "precious.txt"), "precious");
}

TEST(Purge, WhatCannotBeDeletedYetStaysInTheHoldingFolderWithoutError) {
    Install game;
    // Stands for a copy that an earlier launch moved out but could not delete. The purge takes up
    // such entries again even though it finds nothing new to move.
    write_file(game.holding() / "Vantorel_Core.20250101-000000/held.lua", "x");
    platform::HeldFile held(game.holding() / "Vantorel_Core.20250101-000000/held.lua");
    const PurgeReport report = purge(game.root(), CORE_AND_BAGS);
    // A file that is still open is counted in leftover and does not stop the launch, since a copy
    // in the holding folder no longer replaces the shipped addon.
    EXPECT_EQ(report.leftover, 1u);
    EXPECT_TRUE(present(game.holding() / "Vantorel_Core.20250101-000000/held.lua"));
    // Calling the sweep directly gives the same count while the file is held, so repeating it does
    // no harm.
    EXPECT_EQ(detail::sweep(game.holding()), 1u);
}

TEST(PurgeRootReady, ReportsAHoldingFolderThatCannotBeAFolder) {
    Install game;
    write_file(game.holding(), "a file in the way");
    EXPECT_EQ(detail::purge_root_ready(game.holding()), "Interface\\VantorelPurged is not a plain folder");
    fs::remove(game.holding());
    // Once the file is out of the way the call creates the folder itself, which the next check
    // confirms without following links.
    EXPECT_EQ(detail::purge_root_ready(game.holding()), "");
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(game.holding())));
}

// --- The AddOns.txt valve ---

const std::string CHAR_A = "WTF/Account/ACC/Realm/Alice/AddOns.txt";
// These relative paths with forward slashes are also the keys of an Ownership record and the names
// used in reports, so the tests use them for both file access and comparison.
const std::string CHAR_B = "WTF/Account/ACC/Realm/Bob/AddOns.txt";

TEST(CharacterDirs, ListsCharacterFoldersSortedAndSkipsSavedVariables) {
    VTL_SKIP_UNDER_WINE("symbolic links cannot be created");
    TempDir dir;
    const fs::path account = dir / "WTF/Account";
    // The two saved-variables folders sit at different depths and in different case: one in the
    // place of a realm, the other in the place of a character. Neither may yield a character.
    for (const char* folder : {"b/Realm/Zed", "b/Realm/amy", "A/realm2/Bob", "A/Realm1/Carl",
                               "A/SavedVariables/X", "A/Realm1/SAVEDVARIABLES"})
        fs::create_directories(account / folder);
    write_file(account / "A/Realm1/notes.txt", "a file is no character");
    TempDir elsewhere;
    fs::create_directories(elsewhere / "Linked");
    // A link to a folder does count as a character, so Dave is in the expected list.
    fs::create_directory_symlink(elsewhere / "Linked", account / "A/Realm1/Dave");
    // The order ignores case: amy comes before Zed, whereas a comparison by bytes would put the
    // capital Z first.
    EXPECT_EQ(
        character_dirs(dir.path()),
        (std::vector<fs::path>{account / "A/Realm1/Carl", account / "A/Realm1/Dave", account / "A/realm2/Bob",
                               account / "b/Realm/amy", account / "b/Realm/Zed"}));
}

// An install with two characters: Alice without AddOns.txt, Bob with the core addon enabled.
struct Characters : Install {
    // A base class is constructed before the derived one, so the temporary folder already exists
    // when this body fills it.
    Characters() {
        fs::create_directories(dir / "WTF/Account/ACC/Realm/Alice");
        // The first line ends in LF and the second in CR LF on purpose, so the tests can tell
        // whether a rewrite keeps the ending of each line.
        write_file(dir / CHAR_B, "Vantorel_Core: enabled\nOther: disabled\r\n");
    }
};

TEST(Valve, EngageThenReleaseOnDiskSavingTheIntentBeforeAnyWrite) {
    Characters game;
    std::vector<Ownership> saved;
    // Starts as true, so the test also fails if the save callback is never called.
    bool written_at_intent = true;
    const SaveOwnership save = [&](const Ownership& record) {
        // The first save alone is examined. "disabled" directly followed by LF cannot match the
        // untouched file, where the Other line ends in CR LF; it matches once the Vantorel_Core
        // line, which ends in LF, has been rewritten.
        if (saved.empty())
            written_at_intent = present(game.dir / CHAR_A) ||
                                read_file(game.dir / CHAR_B).find("disabled\n") != std::string::npos;
        saved.push_back(record);
    };
    auto [record, report] = engage(game.root(), Ownership{}, save, CORE_AND_BAGS);
    EXPECT_FALSE(written_at_intent);
    EXPECT_EQ(report, (ValveReport{true, {"Vantorel_Bags", "Vantorel_Core"}, 2, {CHAR_A, CHAR_B}, {}, {}}));
    EXPECT_EQ(read_file(game.dir / CHAR_A), "Vantorel_Bags: disabled\r\nVantorel_Core: disabled\r\n");
    // The rewritten line keeps its LF, the foreign line stays as it is, and the line that was
    // missing is added at the end with CR LF.
    EXPECT_EQ(read_file(game.dir / CHAR_B),
              "Vantorel_Core: disabled\nOther: disabled\r\nVantorel_Bags: disabled\r\n");
    // An empty list means that the addon had no line before, so a release deletes the valve's
    // line. A list with text holds the lines to put back. The flag true marks Alice's file as made
    // by the valve, so a release deletes the whole file.
    const Ownership expected{
        utf8_of(game.root()),
        {{CHAR_A, {true, {{"vantorel_bags", {}}, {"vantorel_core", {}}}}},
         {CHAR_B, {false, {{"vantorel_bags", {}}, {"vantorel_core", {"Vantorel_Core: enabled"}}}}}}};
    EXPECT_EQ(record, expected);
    ASSERT_EQ(saved.size(), 1u);  // The intent already claimed exactly what was written.
    EXPECT_EQ(saved[0], expected);

    // The release works from the record alone and is given no list of shipped addons, so
    // everything it needs to undo must have been recorded by engage.
    auto [after, released] = release(record, save);
    EXPECT_EQ(released, (ValveReport{false, {}, 0, {CHAR_A, CHAR_B}, {}, {}}));
    EXPECT_FALSE(present(game.dir / CHAR_A));
    EXPECT_EQ(read_file(game.dir / CHAR_B), "Vantorel_Core: enabled\nOther: disabled\r\n");
    EXPECT_EQ(after, Ownership{});
    // The emptied record is saved too; otherwise the next launch would still find claims on lines
    // that were already given back.
    EXPECT_EQ(saved.back(), Ownership{});
}

TEST(Valve, AFailedIntentSaveLeavesEveryFileUntouched) {
    Characters game;
    // The record must be stored before the first write. If files were changed first and the save
    // then failed, nothing would remember which lines to restore.
    const SaveOwnership failing = [](const Ownership&) {
        throw std::system_error(std::make_error_code(std::errc::permission_denied), "cannot save");
    };
    EXPECT_THROW(engage(game.root(), Ownership{}, failing, CORE_AND_BAGS), std::system_error);
    EXPECT_FALSE(present(game.dir / CHAR_A));
    EXPECT_EQ(read_file(game.dir / CHAR_B), "Vantorel_Core: enabled\nOther: disabled\r\n");
}

TEST(Valve, AFailedFinalSaveLeavesTheFilesWrittenAndTheIntentInForce) {
    Characters game;
    std::vector<Ownership> saved;
    // Accepts the first call, which is the intent, and refuses the second, which is the corrected
    // record after the writes.
    const SaveOwnership second_fails = [&](const Ownership& record) {
        if (!saved.empty()) throw std::system_error(std::make_error_code(std::errc::io_error), "cannot save");
        saved.push_back(record);
    };
    platform::HeldFile held(game.dir / CHAR_B);  // Bob's write fails, so the final record differs.
    EXPECT_THROW(engage(game.root(), Ownership{}, second_fails, CORE_AND_BAGS), std::system_error);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(read_file(game.dir / CHAR_A), "Vantorel_Bags: disabled\r\nVantorel_Core: disabled\r\n");
    EXPECT_TRUE(saved[0].files.at(CHAR_A).created);
    // A claim on lines never written does no harm: a release puts back only lines that read disabled.
    EXPECT_EQ(saved[0].files.at(CHAR_B).owned.at("vantorel_core"),
              std::vector<std::string>{"Vantorel_Core: enabled"});
    // The stored intent is enough to undo the work. Alice's file goes because it is marked as
    // created; Bob's line still reads enabled, so his file needs no write although it is still
    // held.
    auto [after, released] = release(saved[0]);
    EXPECT_EQ(released.changed, std::vector<std::string>{CHAR_A});
    EXPECT_EQ(read_file(game.dir / CHAR_B), "Vantorel_Core: enabled\nOther: disabled\r\n");
}

TEST(Valve, TheRecordNamesTheInstallFolderAbsolutely) {
    Characters game;
    // Restores the working folder even when a check leaves the test early. Being declared after
    // the game folder, it is destroyed first, so the process has left that folder before its own
    // destructor runs.
    struct Cwd {
        fs::path old = fs::current_path();
        ~Cwd() { fs::current_path(old); }
    } restore;
    fs::current_path(game.root().parent_path());
    // The install is given as a bare folder name, valid just from the current folder. The save
    // callback is left empty, which engage accepts.
    auto [record, report] = engage(game.root().filename(), Ownership{}, {}, CORE_AND_BAGS);
    EXPECT_EQ(record.root, utf8_of(game.root()));
    // From here the bare name would lead elsewhere, so the release can find the files only through
    // the absolute root in the record.
    fs::current_path("/");
    auto [after, released] = release(record);
    EXPECT_EQ(released.changed, (std::vector<std::string>{CHAR_A, CHAR_B}));
}

TEST(Valve, AFileThatCannotBeWrittenKeepsItsOldEntryAndTheOthersGoOn) {
    VTL_LINUX_ONLY("expects the Linux error text of a held file");
    Characters game;
    platform::HeldFile held(game.dir / CHAR_B);
    auto [record, report] = engage(game.root(), Ownership{}, {}, CORE_AND_BAGS);
    EXPECT_EQ(report.changed, std::vector<std::string>{CHAR_A});
    ASSERT_EQ(report.errors.size(), 1u);
    EXPECT_EQ(report.errors[0], CHAR_B + ": " + clause_of(std::errc::device_or_resource_busy));
    EXPECT_TRUE(record.files.contains(CHAR_A));
    // Bob's file had no entry before this run, so keeping the old entry means having none. A claim
    // here would describe lines that were not written.
    EXPECT_FALSE(record.files.contains(CHAR_B));
}

TEST(Valve, ReconcileTwiceChangesNothingTheSecondTime) {
    for (bool on : {true, false}) {
        SCOPED_TRACE(on ? "on" : "off");
        Characters game;
        Value stored = Object{};
        int saves = 0;
        const SaveOwnership save = [&](const Ownership& record) {
            stored = to_value(record);
            ++saves;
        };
        // The first call engages in both rounds, so that the "off" round has something to release.
        // The second call reaches the wanted state, and the third is the one under test.
        reconcile(game.root(), true, stored, save, CORE_AND_BAGS);
        reconcile(game.root(), on, stored, save, CORE_AND_BAGS);
        const int before = saves;
        // A placeholder stands for a missing file, so that creating or deleting Alice's file would
        // show up as a difference too.
        const std::string a = present(game.dir / CHAR_A) ? read_file(game.dir / CHAR_A) : "(none)";
        const std::string b = read_file(game.dir / CHAR_B);
        auto [record, report] = reconcile(game.root(), on, stored, save, CORE_AND_BAGS);
        EXPECT_TRUE(report.changed.empty());
        // An unchanged state must not be saved again either, since that would rewrite the settings
        // at each launch.
        EXPECT_EQ(saves, before);
        EXPECT_EQ(present(game.dir / CHAR_A) ? read_file(game.dir / CHAR_A) : "(none)", a);
        EXPECT_EQ(read_file(game.dir / CHAR_B), b);
    }
}

TEST(Valve, AHandEditedRecordNeverTouchesAnyOtherFile) {
    Install game;
    TempDir other;
    const std::string disabled = "Vantorel_Core: disabled\r\n";
    // Files a release would change or delete if it acted on them.
    const std::vector<fs::path> bystanders = {game.dir / "AddOns.txt",
                                              game.dir / "WTF/Account/AddOns.txt",
                                              game.dir / "WTF/Account/A/R/C/notes.txt",
                                              game.dir / "WTF/Account/A/SavedVariables/C/AddOns.txt",
                                              game.dir / "WTF/Config.wtf",
                                              other / "WTF/Account/A/R/C/AddOns.txt"};
    for (const fs::path& file : bystanders) write_file(file, disabled);
    const std::string root = utf8_of(game.root());
    const std::string outside = "../" + other.path().filename().string() + "/WTF/Account/A/R/C/AddOns.txt";
    // Builds the most destructive entry a record can hold: the file counts as created by the
    // valve, and the core addon's line has no earlier text. A release that accepted it would drop
    // the line and then delete the file.
    const auto entry = [](std::string relative) {
        return Object{
            {std::move(relative), Object{{"created", true}, {"owned", Object{{"Vantorel_Core", Array{}}}}}}};
    };
    struct Case {
        const char* name;
        Value record;
    };
    // The rows fall into two groups: paths that are not the AddOns.txt of a character folder, and
    // records whose parts have the wrong type or are absent. The first row, for instance, resolves
    // to AddOns.txt directly in the install folder.
    const Case cases[] = {
        {"climbs out with ..", Object{{"root", root}, {"files", entry("WTF/Account/../../AddOns.txt")}}},
        {"climbs to another install",
         Object{{"root", root}, {"files", entry("WTF/Account/A/R/C/../../../../.." + outside.substr(2))}}},
        {"absolute path",
         Object{{"root", root}, {"files", entry((other / "WTF/Account/A/R/C/AddOns.txt").string())}}},
        {"another name", Object{{"root", root}, {"files", entry("WTF/Account/A/R/C/notes.txt")}}},
        {"too shallow", Object{{"root", root}, {"files", entry("WTF/Account/AddOns.txt")}}},
        {"saved variables",
         Object{{"root", root}, {"files", entry("WTF/Account/A/SavedVariables/C/AddOns.txt")}}},
        {"outside WTF/Account", Object{{"root", root}, {"files", entry("WTF/Config.wtf")}}},
        {"no root", Object{{"files", entry("WTF/Account/A/R/C/AddOns.txt")}}},
        {"root not text", Object{{"root", 5}, {"files", entry("WTF/Account/A/R/C/AddOns.txt")}}},
        {"record is a list", Array{root, entry("AddOns.txt")}},
        {"files is text", Object{{"root", root}, {"files", "WTF/Account/A/R/C/AddOns.txt"}}},
        {"owned is a list",
         Object{{"root", root}, {"files", Object{{"AddOns.txt", Object{{"owned", Array{}}}}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool on : {false, true}) {
            // With an empty ShippedMap the valve has no lines of its own to write, so a change to
            // one of the files could come from the record alone. Malformed records are dropped
            // without an error.
            auto [record, report] = reconcile(game.root(), on, c.record, {}, ShippedMap{});
            EXPECT_TRUE(report.changed.empty());
            EXPECT_TRUE(report.errors.empty()) << report.errors.front();
            EXPECT_TRUE(on || record.files.empty());  // Released entries leave; engage keeps them unused.
        }
        for (const fs::path& file : bystanders) EXPECT_EQ(read_file(file), disabled) << file;
    }
}

TEST(Valve, ARecordOfAnotherInstallIsReleasedThereFirst) {
    Characters old_game;
    Characters game;
    auto [old_record, ignored] = engage(old_game.root(), Ownership{}, {}, CORE_AND_BAGS);
    {
        // The extra block ends the hold at its closing brace, so the second attempt further down
        // can write the file.
        platform::HeldFile held(old_game.dir / CHAR_B);  // That file's release cannot be written.
        auto [record, report] = engage(game.root(), old_record, {}, CORE_AND_BAGS);
        EXPECT_EQ(report.errors.back(), "lines in a previous install folder could not be removed yet");
        // The failure names the folder it happened in.
        EXPECT_TRUE(report.errors.front().starts_with("in the previous install folder " +
                                                      utf8_of(old_game.root()) + ", " + CHAR_B + ": "))
            << report.errors.front();
        // A record has room for one root. While Bob's lines in the old install are still in place
        // the record must go on pointing there, so the new install is left alone for now.
        EXPECT_EQ(record.root, utf8_of(old_game.root()));
        // Alice's file in the old install was released, so her entry is gone and Bob's remains.
        EXPECT_EQ(record.files.size(), 1u);
        EXPECT_FALSE(present(game.dir / CHAR_A));
        EXPECT_EQ(read_file(game.dir / CHAR_B), "Vantorel_Core: enabled\nOther: disabled\r\n");
        // Carries the shortened record into the next attempt, as a caller would do by storing it
        // between two launches.
        old_record = record;
    }
    auto [record, report] = engage(game.root(), old_record, {}, CORE_AND_BAGS);
    EXPECT_TRUE(report.errors.empty());
    EXPECT_EQ(record.root, utf8_of(game.root()));
    EXPECT_EQ(read_file(old_game.dir / CHAR_B), "Vantorel_Core: enabled\nOther: disabled\r\n");
    EXPECT_EQ(report.changed, (std::vector<std::string>{CHAR_A, CHAR_B}));
}

TEST(Valve, SameRootComparesTheWayWindowsDoes) {
    // Differences in case, a trailing slash and a detour through .. do not matter, but the whole
    // name must agree, so WoW and WoW2 stay apart.
    EXPECT_TRUE(detail::same_root("/games/WoW", "/games/wow/"));
    EXPECT_TRUE(detail::same_root("/games/x/../WoW", "/games/WoW"));
    EXPECT_FALSE(detail::same_root("", ""));
    EXPECT_FALSE(detail::same_root("/games/WoW", "/games/WoW2"));
}

TEST(Valve, DisplacedLinesThatAreNotUtf8SurviveTheSettingsFile) {
    TempDir dir;
    test::ScopedEnv local("LOCALAPPDATA", dir.path().string());
    // Three kinds of awkward bytes: lone ones such as FF and E9, a byte-order mark, and ED B2 80.
    // The last would decode to U+DC80, the same code that can stand for the single byte 80, so the
    // two must not be confused when loading.
    const Ownership record{
        "/games/\xFFWoW",
        {{CHAR_B,
          {false, {{"vantorel_core", {"Vantorel_Core: \xE9t\xE9\xED\xB2\x80", "\xEF\xBB\xBFx: y"}}}}}}};
    settings::Settings settings;
    settings.ui_valve_owned = to_value(record);
    settings::save(settings);
    const std::string file = read_file(settings::settings_path());
    // A byte that is not UTF-8 is stored as a lone surrogate, DC00 plus its value: E9 becomes
    // udce9. This keeps the settings file valid text and lets loading restore the byte.
    EXPECT_NE(file.find("\\udce9"), std::string::npos) << file;
    EXPECT_EQ(clean_ownership(settings::load().ui_valve_owned), record);
}

// --- The guard sequence ---

TEST(BeforeLaunch, DiscoversOncePurgesAndEngagesOrReleasesAsTheSettingSays) {
    Characters game;
    make_archive(game.dir, "Data/patch-V01.MPQ",
                 {test::addon_toc("Vantorel_Core"), test::addon_toc("Vantorel_Bags")});
    game.addon("Vantorel_Core");
    settings::Settings settings;
    settings.ui_valve = true;
    int saves = 0;
    const SaveSettings save = [&](const settings::Settings&) { ++saves; };
    GuardReport report = before_launch(game.root(), settings, save);
    EXPECT_EQ(report.shipped, (std::vector<std::string>{"Vantorel_Bags", "Vantorel_Core"}));
    EXPECT_TRUE(report.errors.empty());
    EXPECT_EQ(report.purge.removed, std::vector<std::string>{"Vantorel_Core"});
    EXPECT_EQ(report.valve.changed, (std::vector<std::string>{CHAR_A, CHAR_B}));
    // The intent matched what was written, so one save is enough. The record itself is placed in
    // the settings object passed in, which the next call relies on.
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(clean_ownership(settings.ui_valve_owned).files.size(), 2u);

    // The same settings object goes into the second call, so it carries the record of the first
    // and the valve knows what to give back.
    settings.ui_valve = false;
    report = before_launch(game.root(), settings, save);
    EXPECT_FALSE(report.valve.on);
    EXPECT_EQ(report.valve.changed, (std::vector<std::string>{CHAR_A, CHAR_B}));
    EXPECT_EQ(clean_ownership(settings.ui_valve_owned), Ownership{});
    EXPECT_EQ(read_file(game.dir / CHAR_B), "Vantorel_Core: enabled\nOther: disabled\r\n");
}

TEST(BeforeLaunch, AnAddonNameBeyondAsciiIsOneAddonOnDiskInTheArchiveAndInAddOnsTxt) {
    // The archive spells the name in Latin-1; the folder on disk and AddOns.txt in UTF-8.
    const std::string cafe = "Vantorel_Caf\xc3\xa9";
    Characters game;
    make_archive(game.dir, "Data/patch-V01.MPQ", {test::addon_toc("Vantorel_Caf\xe9")});
    game.addon(cafe);
    settings::Settings settings;
    settings.ui_valve = true;
    const SaveSettings save = [](const settings::Settings&) {};
    GuardReport report = before_launch(game.root(), settings, save);
    EXPECT_EQ(report.shipped, std::vector<std::string>{cafe});
    EXPECT_EQ(report.purge.removed, std::vector<std::string>{cafe});
    EXPECT_FALSE(present(game.addons() / path_from_utf8(cafe)));
    const std::string engaged = read_file(game.dir / CHAR_B);
    EXPECT_EQ(engaged, "Vantorel_Core: enabled\nOther: disabled\r\n" + cafe + ": disabled\r\n");

    // The name read back from AddOns.txt has to match the one from the archive. If the encodings
    // were compared as raw bytes, this launch would add a second line for the same addon.
    report = before_launch(game.root(), settings, save);
    EXPECT_TRUE(report.valve.changed.empty());
    EXPECT_EQ(read_file(game.dir / CHAR_B), engaged);

    settings.ui_valve = false;
    before_launch(game.root(), settings, save);
    EXPECT_EQ(read_file(game.dir / CHAR_B), "Vantorel_Core: enabled\nOther: disabled\r\n");
}

TEST(BeforeLaunch, SettingsThatCannotBeSavedBecomeTheValvesOneMessage) {
    Characters game;
    make_archive(game.dir, "Data/patch-V01.MPQ", {test::addon_toc("Vantorel_Core")});
    settings::Settings settings;
    settings.ui_valve = true;
    const SaveSettings failing = [](const settings::Settings&) {
        throw std::system_error(std::make_error_code(std::errc::permission_denied), "cannot save");
    };
    // Called directly, engage lets the exception through; before_launch catches it and turns it
    // into a message, so a launch is not stopped by settings that cannot be written.
    const GuardReport report = before_launch(game.root(), settings, failing);
    const std::string reason = clause_of(std::errc::permission_denied);
    // The valve is still reported as on but lists no addons, characters or changed files, because
    // the save comes before the first write.
    EXPECT_EQ(report.valve, (ValveReport{true,
                                         {},
                                         0,
                                         {},
                                         {},
                                         {"the launcher settings could not be saved (" + reason +
                                          "); the valve will try again next launch"}}));
    EXPECT_EQ(report.shipped, std::vector<std::string>{"Vantorel_Core"});
}

TEST(BeforeLaunch, AStaleCopyInUseStopsBeforeTheValve) {
    VTL_SKIP_UNDER_WINE("a folder is renamed even while a file inside it is open");
    Characters game;
    make_archive(game.dir, "Data/patch-V01.MPQ", {test::addon_toc("Vantorel_Core")});
    game.addon("Vantorel_Core");
    platform::HeldFile held(game.addons() / "Vantorel_Core/Vantorel_Core.toc");
    settings::Settings settings;
    settings.ui_valve = true;
    // This exception does leave before_launch, unlike a failed save. The purge runs before the
    // valve, so Alice's AddOns.txt has not been created.
    EXPECT_THROW(before_launch(game.root(), settings), StaleCopyInUse);
    EXPECT_FALSE(present(game.dir / CHAR_A));
}

TEST(BeforeLaunch, AfterADiscoveryErrorTheValveKeepsTheLinesItCannotSee) {
    Characters game;
    make_archive(game.dir, "Data/patch-V01.MPQ", {test::addon_toc("Vantorel_Core")});
    const Ownership earlier{utf8_of(game.root()),
                            {{CHAR_B, {false, {{"vantorel_map", {"Vantorel_Map: enabled"}}}}}}};
    // Sets the file to the state an earlier engage would have left: the line reads disabled while
    // the record holds the enabled line to restore.
    write_file(game.dir / CHAR_B, "Vantorel_Map: disabled\r\n");
    // The damaged archive might be the one that ships Vantorel_Map, so its absence from the
    // discovery proves nothing. The valve then keeps both the disabled line and the claim on it.
    write_file(game.dir / "Data/patch-V02.MPQ", "damaged");
    settings::Settings settings;
    settings.ui_valve = true;
    settings.ui_valve_owned = to_value(earlier);
    const GuardReport report = before_launch(game.root(), settings);
    ASSERT_EQ(report.errors.size(), 1u);
    // The valve repeats the discovery errors in its own report, since they limit what it was able
    // to decide.
    EXPECT_EQ(report.valve.errors, report.errors);
    EXPECT_EQ(read_file(game.dir / CHAR_B), "Vantorel_Map: disabled\r\nVantorel_Core: disabled\r\n");
    const Ownership now = clean_ownership(settings.ui_valve_owned);
    EXPECT_EQ(now.files.at(CHAR_B).owned.at("vantorel_map"),
              std::vector<std::string>{"Vantorel_Map: enabled"});
}

}  // namespace
}  // namespace vtl::core::guards
