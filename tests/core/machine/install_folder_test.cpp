#include "core/machine/install_folder.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "base/text.h"
#include "support/expect_throw.h"
#include "support/temp_dir.h"
#include "support/user_sandbox.h"

namespace vtl::core::machine {
namespace {

namespace fs = std::filesystem;

std::string _text(const fs::path& path) { return utf8_of(path); }

/// `path` as the page might send it, between `before` and `after`.
std::string _typed(const fs::path& path, std::string_view before, std::string_view after) {
    std::string typed(before);
    typed += _text(path);
    typed += after;
    return typed;
}

// The folder the page typed becomes the game folder once: quotation marks and blanks off, and the
// folder "Vantorel" inside one that holds other things, however the holder uses it afterwards.
TEST(InstallFolder, IsTheGameFolderOfTheChosenOneCleanedAndPlacedOnce) {
    test::UserSandbox temp;
    fs::create_directories(temp / "empty");
    test::write_file(temp / "client/Wow.exe", "MZ");
    test::write_file(temp / "letters/to a friend.txt", "the player's");
    test::write_file(temp / "letters/Vantorel/notes.txt", "the player's too, in a folder named Vantorel");
    struct Case {
        const char* name;
        std::string typed;
        fs::path game;
    };
    const Case cases[] = {
        {"missing", _typed(temp / "new", " ", "\t"), temp / "new"},
        {"empty, quoted", _typed(temp / "empty", "\"", "\""), temp / "empty"},
        {"holds a client", _text(temp / "client"), temp / "client"},
        {"holds other things", _typed(temp / "letters", "  \"", "\" "), temp / "letters/Vantorel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const InstallFolder folder = InstallFolder::check(c.typed, 1, this_machine());
        EXPECT_EQ(folder.path(), c.game);
        EXPECT_EQ(folder.text(), _text(c.game));
        EXPECT_EQ(folder.validation().path, _text(c.game));
        EXPECT_NO_THROW(folder.require_usable(false));
        // Validated again for another size, it stays the folder it was placed as.
        EXPECT_EQ(folder.for_bytes(2, this_machine()).path(), c.game);
        EXPECT_EQ(folder.for_bytes(2, this_machine()).validation().need, 2u);
    }
}

TEST(InstallFolder, RefusesAFolderTheLauncherMayNeverDeleteFrom) {
    test::UserSandbox temp;
    fs::create_directories(temp.home());
    const std::string up = _text(temp / "games/Vantorel/..");
    test::expect_throw<FolderRefused>(
        [&] { InstallFolder::check(up, 1, this_machine()); },
        up + " holds \".\" or \"..\", so it is not clear which folder it names. Choose the folder again.");
    const std::string home = _text(temp.home());
    // The home folder itself, as a client folder the player points at: never the launcher's.
    test::expect_throw<FolderRefused>(
        [&] { InstallFolder::check(home, 1, this_machine(), Placement::AsChosen); },
        home +
            " is one of your own or the system's folders, so it is never a game folder. Choose a folder "
            "inside it.");
    // Installed into, it gets the game in a folder of its own.
    EXPECT_EQ(InstallFolder::check(home, 1, this_machine()).path(), temp.home() / "Vantorel");
}

// What the validation finds is the caller's to weigh: a folder that holds the game goes on with what
// room it has, any other stops with the validation's sentence.
TEST(InstallFolder, TheValidationsProblemStopsAnInstallUnlessTheGameIsThere) {
    test::TempDir temp;
    Machine full = this_machine();
    full.free_space = [](const std::string&) { return std::uint64_t{0}; };
    const InstallFolder folder = InstallFolder::check(_text(temp / "Games"), 1000, full);
    EXPECT_FALSE(folder.validation().ok);
    test::expect_throw<FolderRefused>([&] { folder.require_usable(false); }, "Not enough space on ...");
    EXPECT_NO_THROW(folder.require_usable(true));

    const InstallFolder relative = InstallFolder::check("Games/Vantorel", 1, this_machine());
    test::expect_throw<FolderRefused>([&] { relative.require_usable(false); },
                                      "That is not a full path (it should look like ...");
    test::expect_throw<FolderRefused>(
        [&] { relative.require_usable(true); },
        "Games/Vantorel is not a full path, so Vantorel does not use it as a game folder. Choose the folder "
        "again.");
}

}  // namespace
}  // namespace vtl::core::machine
