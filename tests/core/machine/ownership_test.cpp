/*
 * Checks, on real files in a temporary directory, which folders may hold the game, where an
 * install goes and what a removal deletes. remove_game acts on the folder and reports through a
 * Removal: a refusal, a leftovers flag and the list of what it kept. Each test starts with a Home,
 * which points the home variables at a folder of the test, so the rules about home apply there and
 * not to the person running the tests.
 */
#include "core/machine/ownership.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/text.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wine.h"

namespace vtl::core::machine {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// Looks at the entry itself and follows no link, so a link whose target is gone still counts as
// there. A failed look does not throw; it answers false.
bool _there(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// A home folder of its own, so that the home rules are tried on folders the test made.
struct Home {
    // Declared first because both variables below are built from its path. Being destroyed last,
    // it also outlives them.
    TempDir dir;
    test::ScopedEnv home{"HOME", (dir / "home").string()};
    test::ScopedEnv profile{"USERPROFILE", (dir / "home").string()};
    Home() { fs::create_directories(dir / "home/Documents"); }
};

TEST(Ownership, RefusesFoldersThatCanNeverBeGameFolders) {
    Home world;
    const std::string base = world.dir.path().string();
    const std::string sep(1, fs::path::preferred_separator);
    struct Case {
        const char* name;
        std::string path;
        bool refused;
    };
    // Below base, nothing but home and home/Documents exists, so these answers rest on the path:
    // Downloads is refused though missing, and both Games/Vantorel folders are accepted though
    // missing.
    const Case cases[] = {
        {"empty", "", true},
        {"relative", "Games", true},
        {"parent part", base + sep + "Games" + sep + "..", true},
        {"trailing dot", base + sep + "Games" + sep + ".", true},
        {"dot inside", base + sep + "." + sep + "Games", true},
        {"root", world.dir.path().root_path().string(), true},
        {"home", base + sep + "home", true},
        {"known folder of home", base + sep + "home" + sep + "Documents", true},
        {"home's Downloads, not there yet", base + sep + "home" + sep + "Downloads", true},
        {"a folder holding home", base, true},
        {"a game folder", base + sep + "Games" + sep + "Vantorel", false},
        {"a game folder in home", base + sep + "home" + sep + "Games" + sep + "Vantorel", false},
#ifndef _WIN32
        {"a system folder", "/opt", true},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto refusal = folder_refusal(c.path);
        EXPECT_EQ(refusal.has_value(), c.refused) << refusal.value_or("");
        if (refusal) {
            EXPECT_EQ(refusal->back(), '.') << *refusal;
        }
    }
}

TEST(Ownership, AnInstallIntoAFolderThatIsNotAGamesOwnGoesIntoVantorelInsideIt) {
    Home world;
    fs::create_directories(world.dir / "empty");
    write_file(world.dir / "client/Wow.exe", "client");
    write_file(world.dir / "ours/vantorel-files.json", "{}");
    write_file(world.dir / "other/OtherGame/game.exe", "other");
    struct Case {
        const char* name;
        fs::path chosen;
        bool inside;  // the game goes into Vantorel inside the chosen folder
    };
    // A missing or empty folder is taken as it is, and so is one with Wow.exe or
    // vantorel-files.json directly in it. The other two hold something else, so the answer
    // becomes, for example, other/Vantorel.
    const Case cases[] = {
        {"missing", world.dir / "new", false},       {"empty", world.dir / "empty", false},
        {"a client", world.dir / "client", false},   {"the launcher's record", world.dir / "ours", false},
        {"another game", world.dir / "other", true}, {"home", world.dir / "home", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(game_folder_for(c.chosen), c.inside ? c.chosen / "Vantorel" : c.chosen);
    }
}

TEST(Ownership, RemovesWhatItOwnsAndNamesWhatItKept) {
    Home world;
    const fs::path game = world.dir / "Games";
    write_file(world.dir / "outside/precious.txt", "precious");
    // The files under WTF, Interface/AddOns, Screenshots, Cache and Interface/VantorelPurged are
    // not in the record below, yet they must go: the removal knows these folders by their place in
    // a game.
    for (const char* owned : {"Wow.exe", "Data/common.MPQ", "Data/enUS/realmlist.wtf", "Vantorel.exe",
                              "brand/vantorel.ico", "WTF/Config.wtf", "Interface/AddOns/Atlas/Atlas.toc",
                              "Screenshots/shot.jpg", "Cache/x.wdb", "Interface/VantorelPurged/old/a.lua"})
        write_file(game / owned, "owned");
    for (const char* theirs :
         {"OtherGame/game.exe", "notes.txt", "Data/mine.txt", "Interface/FrameXML/x.lua"})
        write_file(game / theirs, "theirs");
    // A record of which some paths point out of the game folder: those are never trusted.
    write_file(game / "vantorel-files.json",
               R"({"created": false, "files": ["Wow.exe", "Data/common.MPQ", "Data/enUS/realmlist.wtf",
                   "../outside/precious.txt", "/outside/precious.txt", "Data/../../outside/precious.txt",
                   "Data\\..\\..\\outside\\precious.txt", "notes.txt/"],
                   "launcher": ["Vantorel.exe", "brand", "..", "."]})");
    // The record says the folder was not created for the game, so Games itself stays and is
    // cleared piece by piece. Data/enUS goes because its one file was recorded, while Data stays
    // for mine.txt. The entry "notes.txt/" must not cost the player notes.txt, nor may ".." or "."
    // widen the removal.
    const Removal removal = remove_game(game);
    EXPECT_FALSE(removal.refusal.has_value()) << *removal.refusal;
    EXPECT_FALSE(removal.leftovers);
    EXPECT_EQ(test::read_file(world.dir / "outside/precious.txt"), "precious");
    for (const char* theirs :
         {"OtherGame/game.exe", "notes.txt", "Data/mine.txt", "Interface/FrameXML/x.lua"})
        EXPECT_EQ(test::read_file(game / theirs), "theirs") << theirs;
    for (const char* gone :
         {"Wow.exe", "Data/common.MPQ", "Data/enUS", "Vantorel.exe", "brand", "WTF", "Interface/AddOns",
          "Screenshots", "Cache", "Interface/VantorelPurged", "vantorel-files.json"})
        EXPECT_FALSE(_there(game / gone)) << gone;
    const auto kept = [&](const char* relative) {
        return utf8_of((game / path_from_utf8(relative)).make_preferred()) +
               " was kept: Vantorel did not put it there.";
    };
    // What was kept is named at the highest folder that held nothing of the game: OtherGame and
    // not OtherGame/game.exe, but Data/mine.txt because Data was shared. The order counts too:
    // capitals sort before small letters, so notes.txt comes last.
    const std::vector<std::string> expected = {kept("Data/mine.txt"), kept("Interface/FrameXML"),
                                               kept("OtherGame"), kept("notes.txt")};
    EXPECT_EQ(removal.kept, expected);
}

TEST(Ownership, AGameFolderOfItsOwnGoesWholeAndAnUnrecordedClientToo) {
    Home world;
    struct Case {
        const char* name;
        bool record;
    };
    for (const Case& c : {Case{"recorded", true}, Case{"installed before records were kept", false}}) {
        SCOPED_TRACE(c.name);
        const fs::path game = world.dir / "Games/Vantorel";
        for (const char* owned :
             {"Wow.exe", "Data/common.MPQ", "WTF/Account/A/SavedVariables.lua", "Logs/a.log", "Errors/e.txt",
              "Vantorel.exe", "vantorel/app/web/index.html"})
            write_file(game / owned, "owned");
        // The WTF, Logs and Errors files are not in the record, and in the second case nothing is
        // recorded; the folder must still go whole.
        if (c.record) {
            Ownership owned{true, {"Wow.exe", "Data/common.MPQ"}, {"Vantorel.exe", "vantorel/app/web"}};
            save_ownership(game, owned);
            EXPECT_EQ(load_ownership(game), owned);
        }
        const Removal removal = remove_game(game);
        EXPECT_FALSE(removal.refusal.has_value());
        EXPECT_FALSE(removal.leftovers);
        EXPECT_TRUE(removal.kept.empty()) << removal.kept.front();
        EXPECT_FALSE(_there(game));
        EXPECT_TRUE(fs::is_directory(world.dir / "Games"));  // the folder above is not the launcher's
    }
}

TEST(Ownership, RefusesAFolderThatHoldsNoGameOfItsAndALinkAndDeletesNothing) {
    Home world;
    write_file(world.dir / "papers/letter.txt", "letter");
    write_file(world.dir / "papers/Cache/keep.txt", "keep");
    write_file(world.dir / "home/Wow.exe", "a client in the home folder");
    struct Case {
        const char* name;
        fs::path root;
    };
    // Each folder has something that looks like a game's: papers has a Cache folder, and home has
    // Wow.exe. Neither is enough, since papers holds no client or record and the other is the home
    // folder itself.
    std::vector<Case> cases = {{"a folder of documents", world.dir / "papers"}, {"home", world.dir / "home"}};
#ifndef _WIN32
    fs::create_directory_symlink(world.dir / "home", world.dir / "link");
    cases.push_back({"a link to a client", world.dir / "link"});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Removal removal = remove_game(c.root);
        ASSERT_TRUE(removal.refusal.has_value());
        EXPECT_NE(removal.refusal->find(utf8_of(c.root)), std::string::npos) << *removal.refusal;
        // removal_refusal gives the same text without removing, so a caller can ask before it
        // acts.
        EXPECT_EQ(removal.refusal, removal_refusal(c.root));
    }
    EXPECT_EQ(test::read_file(world.dir / "papers/letter.txt"), "letter");
    EXPECT_EQ(test::read_file(world.dir / "papers/Cache/keep.txt"), "keep");
    EXPECT_EQ(test::read_file(world.dir / "home/Wow.exe"), "a client in the home folder");
}

}  // namespace
}  // namespace vtl::core::machine
