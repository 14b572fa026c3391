/*
 * Checks how addon folders without a record are listed, taken over and released again. The test
 * lays out an AddOns folder and a saved state, lists the folders, then adopts one and releases it,
 * reading the state back after each step. LOCALAPPDATA is redirected first, because the state is
 * saved and loaded during the test.
 */
#include "core/addons/unrecorded.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "core/addons/state.h"
#include "support/expect_throw.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vtl::core::addons {
namespace {

namespace fs = std::filesystem;

// The folder list ties an entry to what lies on disk; the tests adopt by it.
Entry named(const std::string& id, std::vector<std::string> folders) {
    Entry e;
    e.id = id;
    e.url = "https://cdn.invalid/" + id + ".zip";
    e.name = "The " + id;
    e.folders = std::move(folders);
    return e;
}

TEST(AddonUnrecorded, ListsOnlyThePlayersOwnFoldersAndAdoptsOneAnEntryNamesWithItsToc) {
    test::TempDir temp;
    test::ScopedEnv local{"LOCALAPPDATA", temp.path().string()};
    const fs::path root = temp / "Game";
    const fs::path addons = root / "Interface/AddOns";
    test::write_file(root / "Wow.exe", "game");
    // The first two folders are the player's own. The others stay out of the list: a Blizzard_
    // folder, a Vantorel_ folder, the staging folder and one that the state saved below records.
    for (const char* file : {"Mine/Mine.toc", "NoToc/readme.txt", "Blizzard_Raid/x.lua",
                             "Vantorel_UI/Vantorel_UI.toc", ".vantorel-staging/x", "Recorded/Recorded.toc"})
        test::write_file(addons / file, "x");
    State state;
    state["rec"] = Record{"Rec", "1", {"Recorded"}, {}, 1};
    save_state(state);
    const std::vector<Entry> entries = {named("mine", {"Mine"}), named("notoc", {"NoToc"})};

    const std::vector<Unrecorded> found = unrecorded(root, entries);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].folder, "Mine");
    EXPECT_EQ(found[0].adoptable, "mine");
    EXPECT_EQ(found[1].folder, "NoToc");
    EXPECT_EQ(found[1].adoptable, "");  // named, but without its .toc it is not that addon

    test::expect_throw<AddonError>(
        [&] { adopt(root, entries[1]); },
        "The notoc: no folder of its name with its .toc is in the AddOns folder, so "
        "there is nothing to adopt.");
    adopt(root, entries[0]);
    EXPECT_EQ(load_state().at("mine").folders, (std::vector<std::string>{"Mine"}));
    // The adoption above wrote a record, so a second one is refused.
    test::expect_throw<AddonError>([&] { adopt(root, entries[0]); },
                                   "The mine is already the catalogue's, so there is nothing to adopt.");
    unadopt("mine");
    EXPECT_FALSE(load_state().count("mine"));
    unadopt("rec");  // an install's record is never dropped
    EXPECT_TRUE(load_state().count("rec"));
    // Adopting and releasing change the record and leave the player's file as it was.
    EXPECT_EQ(test::read_file(addons / "Mine/Mine.toc"), "x");
}

}  // namespace
}  // namespace vtl::core::addons
