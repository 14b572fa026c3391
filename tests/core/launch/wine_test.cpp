/*
 * Exercises launching the Windows client through Wine on Linux, with a shell script in place of
 * Wine. WineGame builds a game folder and points the environment at temporary folders; play()
 * launches the client, and calls() reads back what the script recorded. The tests compare those
 * records, the logs and the folders left behind. A launched process must be waited for before its
 * records or log are read, because the script writes them while it runs.
 */
#include "core/launch/wine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/errors.h"
#include "base/text.h"
#include "core/launch/launch.h"
#include "support/expect_throw.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wine.h"

namespace vtl::core::launch {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A stand-in Wine: it writes down its arguments and its WINEPREFIX, makes the prefix when asked to
// boot it, and prints a line on each output stream, as a program run through Wine might.
constexpr std::string_view STAND_IN_WINE = R"sh(#!/bin/sh
PATH="$PATH:/usr/bin:/bin"
printf '%s|%s\n' "$WINEPREFIX" "$*" >> "$VTL_WINE_RECORD"
case "$1" in
  --version) echo "wine-9.0 (stand-in)" ;;
  wineboot) mkdir -p "$WINEPREFIX" && : > "$WINEPREFIX/system.reg" ;;
  *) echo "the client says hello"; echo "fixme:the client warns" >&2 ;;
esac
)sh";

// A game folder whose Wow.exe is a Windows program (an "MZ" stub), a data folder and a folder of
// programs that stands for PATH.
struct WineGame {
    // The order of the members matters: the paths are built from `dir`, and the environment values
    // from `dir`, `bin` and `record`, so those must come first.
    TempDir dir;
    fs::path root = dir / "game";
    fs::path bin = dir / "bin";
    fs::path record = dir / "wine-record.txt";
    test::ScopedEnv local{"LOCALAPPDATA", (dir / "local").string()};
    test::ScopedEnv home{"HOME", (dir / "home").string()};
    test::ScopedEnv wine_env{"WINE", std::nullopt};
    // With this folder alone on PATH, a Wine installed on the machine is not picked up. It also
    // hides mkdir, which is why the script appends /usr/bin and /bin itself.
    test::ScopedEnv path{"PATH", bin.string()};
    test::ScopedEnv recorded{"VTL_WINE_RECORD", record.string()};
    settings::Settings settings;
    ExitWaits exit_waits;

    explicit WineGame(bool with_wine = true) {
        // The explicit length of 8 keeps the NUL bytes of the header; without it the string would
        // end after three bytes.
        test::write_file(root / "Wow.exe", std::string("MZ\x90\0\3\0\0\0", 8) + "stand-in client");
        fs::create_directories(root / "Data/enUS");
        fs::create_directories(bin);
        if (with_wine) {
            test::write_file(bin / "wine", STAND_IN_WINE);
            // Without the execute permission the script could not be started as a program.
            fs::permissions(bin / "wine", fs::perms::owner_all);
        }
    }
    Launched play() {
        LaunchRequest request;
        request.account = "Thrall";
        request.realm_host = "logon.example.org";
        // Points at the fixture's own settings, so a test changes them before calling play().
        request.settings = &settings;
        return launch(root, request, exit_waits);
    }
    // One entry per run of the script, in order, as "prefix|arguments". Every record must end in a
    // newline, because the next start is taken from the position of the one just found.
    std::vector<std::string> calls() const {
        std::vector<std::string> lines;
        const std::string text = test::read_file(record);
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }
};

std::vector<fs::path> listing(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) out.push_back(entry.path());
    // Directory iteration has no set order, so two listings can be compared only once sorted.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(PlayThroughWine, RunsTheClientInTheLaunchersOwnPrefixWithItsOutputInALog) {
    VTL_LINUX_ONLY("the client runs natively on Windows");
    WineGame game;
    Launched first = game.play();
    EXPECT_EQ(first.process.wait(), 0);

    const fs::path prefix = own_prefix(game.root);
    EXPECT_EQ(prefix.parent_path(), game.dir / "local/Vantorel/wine");
    EXPECT_TRUE(prefix_ready(prefix));
    const std::string exe = (game.root / "Wow.exe").string();
    // The order counts too: the prefix is booted first, and the client is started in it
    // afterwards.
    EXPECT_EQ(game.calls(),
              (std::vector<std::string>{prefix.string() + "|wineboot --init", prefix.string() + "|" + exe}));
    const std::string log = test::read_file(first.log);
    EXPECT_EQ(first.log.parent_path(), logs_dir());
    EXPECT_NE(log.find("the client says hello\n"), std::string::npos) << log;
    EXPECT_NE(log.find("fixme:the client warns\n"), std::string::npos) << log;
    EXPECT_EQ(test::read_file(game.root / "realmlist.wtf"), "set realmlist logon.example.org\r\n");

    // The second start reuses the prefix and writes a log of its own.
    Launched second = game.play();
    EXPECT_EQ(second.process.wait(), 0);
    // One boot and two client starts make three; a fourth record would mean that the prefix was
    // booted again. The version query below is recorded as well, so it has to come after this
    // count.
    EXPECT_EQ(game.calls().size(), 3u);
    EXPECT_EQ(game.calls().back(), prefix.string() + "|" + exe);
    EXPECT_NE(second.log, first.log);
    EXPECT_NE(test::read_file(second.log).find("the client says hello\n"), std::string::npos);
    EXPECT_EQ(wine_version(*find_wine("")), "wine-9.0 (stand-in)");
}

TEST(PlayThroughWine, UsesThePrefixAndTheWineTheSettingsName) {
    VTL_LINUX_ONLY("the client runs natively on Windows");
    WineGame game;
    // Moved out of the PATH folder and renamed, the script can be reached only through the path in
    // the settings.
    fs::rename(game.bin / "wine", game.dir / "wine-9");
    game.settings.wine = (game.dir / "wine-9").string();
    game.settings.wine_prefix = (game.dir / "my-prefix").string();
    Launched launched = game.play();
    EXPECT_EQ(launched.process.wait(), 0);
    // Looks at the last record alone, since booting the new prefix may have added one before it.
    // The launcher's own prefix folder must not appear at all.
    EXPECT_EQ(game.calls().back(),
              (game.dir / "my-prefix").string() + "|" + (game.root / "Wow.exe").string());
    EXPECT_FALSE(fs::exists(prefixes_dir()));
}

TEST(PlayThroughWine, WithoutWineSaysSoAndWritesNothingInTheGameFolder) {
    VTL_LINUX_ONLY("the client runs natively on Windows");
    WineGame game(false);
    // Taken after the fixture is built and before the launch, so even a realmlist.wtf written
    // ahead of the search for Wine would show as a difference.
    const std::vector<fs::path> before = listing(game.root);
    test::expect_throw<WineError>([&] { game.play(); }, std::string(WINE_MISSING));
    EXPECT_EQ(listing(game.root), before);
    EXPECT_FALSE(fs::exists(prefixes_dir()));
}

TEST(StartLog, KeepsTheLastFiveStarts) {
    TempDir dir;
    test::ScopedEnv local{"LOCALAPPDATA", (dir / "local").string()};
    std::vector<fs::path> made;
    for (int i = 0; i < 7; ++i) made.push_back(start_log());
    std::vector<std::string> kept, newest;
    for (const auto& entry : fs::directory_iterator(logs_dir())) kept.push_back(entry.path().string());
    // Seven logs are made and five stay, so the first two, at indexes 0 and 1, must be gone and 2
    // to 6 remain. Both lists are sorted as text because the directory yields its entries in no
    // set order.
    for (std::size_t i = 2; i < made.size(); ++i) newest.push_back(made[i].string());
    std::sort(kept.begin(), kept.end());
    std::sort(newest.begin(), newest.end());
    EXPECT_EQ(kept, newest);
}

}  // namespace
}  // namespace vtl::core::launch
