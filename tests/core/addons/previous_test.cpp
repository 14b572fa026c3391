/*
 * Checks that a replaced addon version can be put back, and that archive files meant for elsewhere
 * in the Interface folder are reported. The fixture installs crafted zips into a temporary game
 * folder, and the tests compare the files on disk, the saved state and the kept previous version
 * after each step. Installs have to come in sequence, because a version is kept when a later one
 * replaces it. LOCALAPPDATA points into the same temporary folder while a fixture lives.
 */
#include "core/addons/previous.h"

#include <gtest/gtest.h>

#include <map>

#include "base/errors.h"
#include "core/addons/catalogue.h"
#include "core/addons/state.h"
#include "support/expect_throw.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/zip_craft.h"

namespace vtl::core::addons {
namespace {

namespace fs = std::filesystem;
using test::make_zip;
using test::TempDir;
using test::ZipFile;

// Every file below a folder with its bytes.
std::map<std::string, std::string> files_below(const fs::path& dir) {
    std::map<std::string, std::string> out;
    // Folders themselves get no entry, so a leftover empty folder would not show in a comparison.
    // The generic form gives forward slashes on each platform.
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            out[e.path().lexically_relative(dir).generic_string()] = test::read_file(e.path());
    return out;
}

// Member order matters: temp must exist before the members whose initialisers read its path, and
// it is destroyed after local.
struct Game {
    TempDir temp;
    test::ScopedEnv local{"LOCALAPPDATA", temp.path().string()};
    fs::path root = temp.path() / "Game";
    fs::path addons = root / "Interface" / "AddOns";
    Game() { test::write_file(root / "Wow.exe", "game"); }

    // The id is fixed, so successive installs count as versions of one addon.
    static Entry entry(std::string version, std::vector<std::string> folders = {}) {
        Entry e;
        e.id = "alpha";
        e.url = "https://cdn.invalid/alpha.zip";
        e.name = "Alpha Bars";
        e.version = std::move(version);
        e.folders = std::move(folders);
        return e;
    }
    InstallResult put(const std::string& version, const std::vector<ZipFile>& files) const {
        return install_archive(root, entry(version), make_zip(files));
    }
};

// The explicit length 12 carries the string past its NUL byte; without it the content would end
// after "one".
const std::vector<ZipFile> V1 = {{"Alpha/Alpha.toc", "## Interface: 30300\n## Version: 1\n"},
                                 {"Alpha/core.lua", std::string("one\0\xff binary", 12)},
                                 {"Alpha/Media/icon.tga", "tga"},
                                 {"Alpha_Options/Alpha_Options.toc", "## Interface: 30300\n"}};
// Lacks the icon and the whole Alpha_Options folder but adds new.lua, so going back has to restore
// files and delete one.
const std::vector<ZipFile> V2 = {{"Alpha/Alpha.toc", "## Interface: 30300\n## Version: 2\n"},
                                 {"Alpha/core.lua", "two"},
                                 {"Alpha/new.lua", "new in two"}};

TEST(AddonRollBack, GivesThePreviousVersionBackByteForByteAndASecondOneUndoesIt) {
    Game game;
    game.put("1.0", V1);
    const auto first = files_below(game.addons);
    // A first install replaces nothing, so nothing is kept yet.
    EXPECT_FALSE(previous("alpha"));
    game.put("2.0", V2);
    const auto second = files_below(game.addons);
    ASSERT_TRUE(previous("alpha"));
    EXPECT_EQ(previous("alpha")->version, "1.0");

    const InstallResult back = roll_back(game.root, "alpha");
    EXPECT_EQ(back.folders, (std::vector<std::string>{"Alpha", "Alpha_Options"}));
    EXPECT_EQ(files_below(game.addons), first);
    EXPECT_EQ(load_state().at("alpha").version, "1.0");
    EXPECT_EQ(load_state().at("alpha").folders, (std::vector<std::string>{"Alpha", "Alpha_Options"}));
    EXPECT_EQ(previous("alpha")->version, "2.0");

    // The first roll back kept 2.0 in place of 1.0, so a second call swaps them again.
    roll_back(game.root, "alpha");
    EXPECT_EQ(files_below(game.addons), second);
    EXPECT_EQ(load_state().at("alpha").version, "2.0");
}

TEST(AddonRollBack, IsRefusedWithoutAnInstallOrAKeptVersion) {
    Game game;
    test::expect_throw<AddonError>([&] { roll_back(game.root, "alpha"); },
                                   "alpha is not installed, so there is nothing to roll back.");
    game.put("1.0", V1);
    test::expect_throw<AddonError>([&] { roll_back(game.root, "alpha"); },
                                   "Alpha Bars: no earlier version is kept, so it cannot be rolled back.");
    // A removal forgets the addon; what was kept of it cannot come back as an install of its own.
    game.put("2.0", V2);
    remove(game.root, "alpha");
    test::expect_throw<AddonError>([&] { roll_back(game.root, "alpha"); },
                                   "alpha is not installed, so there is nothing to roll back.");
}

TEST(AddonArchive, FilesForElsewhereInTheInterfaceFolderAreListedAsNotInstalled) {
    Game game;
    const InstallResult result =
        game.put("1.0", {{"Pack/Alpha/Alpha.toc", "## Interface: 30300"},
                         {"Pack/Interface/Buttons/Glow.blp", "blp"},
                         {"interface/glues/x.blp", "blp"},
                         {"Pack/Interface/AddOns/Beta/b.lua", "not an addon: no .toc"},
                         {"Pack/README.txt", "read me"}});
    // The wrapping Pack folder and the lower-case "interface" are both seen through. Beta's file
    // lies under AddOns and the README outside Interface, so neither is listed.
    EXPECT_EQ(result.not_installed,
              (std::vector<std::string>{"Pack/Interface/Buttons/Glow.blp", "interface/glues/x.blp"}));
    EXPECT_FALSE(fs::exists(game.root / "Interface/Buttons"));
    EXPECT_EQ(to_json(result).find("not_installed")->array()->size(), 2u);
}

}  // namespace
}  // namespace vtl::core::addons
