// The launcher's command-line modes, run as the real program in a user's world of temporary folders.
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "core/addons/zip_reader.h"
#include "core/launch/session.h"
#include "core/launch/wine.h"
#include "core/machine/folder_lock.h"
#include "core/machine/registration.h"
#include "core/settings/config.h"
#include "core/settings/creds.h"
#include "core/snapshots/export.h"
#include "main/user_world.h"
#include "platform/registry.h"
#include "platform/run.h"
#include "support/child_process.h"
#include "support/console_child.h"
#include "support/eventually.h"
#include "support/mount_point.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

namespace vtl {
namespace {

namespace fs = std::filesystem;
namespace settings = core::settings;
namespace machine = core::machine;
using namespace std::chrono_literals;

// Keeps the exit code, the output and the error stream apart, because the tests below tell a
// refusal (error stream) from a question or a notice (output).
platform::RunResult _run(const fs::path& exe, const std::vector<std::string>& args) {
    return platform::run_captured(exe, args, 120s);
}

fs::path _launcher() { return test::program_path("vantorel"); }

// Runs the same refusal with and without a recorded game folder, since the question names the
// folder and has to read well when none is known.
TEST(Entry, DeclinedUninstallExitsOneAndChangesNothing) {
    // No display: the question is printed and counts as declined.
    struct Case {
        bool record;
        std::string where;
    };
    for (const Case& c : {Case{true, "GAME"}, Case{false, "the install folder"}}) {
        SCOPED_TRACE(c.where);
        test::UserWorld world;
        world.install(c.record);
        // "GAME" is only a label for the trace, as the real path is known once the world exists.
        // Without a record there is no path to show, and the question says "the install folder"
        // instead.
        const std::string where = c.record ? world.game().string() : c.where;
        const auto result = _run(_launcher(), {"--uninstall"});
        EXPECT_EQ(result.exit_code, 1) << result.err;
        EXPECT_EQ(result.out,
                  "Remove Vantorel and everything in\n\n" + where +
                      "\n\nYour settings, addons and screenshots in that folder go too. This cannot be "
                      "undone.\n");
        EXPECT_TRUE(world.has_game());
        EXPECT_TRUE(world.has_shortcuts());
        EXPECT_TRUE(world.has_password());
        EXPECT_TRUE(world.has_entry());
        // The account is read back from the saved settings, so a run that kept the file but
        // emptied or rewrote it would fail here.
        EXPECT_EQ(settings::setting_text(settings::load().account), "player");
    }
}

TEST(Entry, QuietUninstallRemovesEverythingWithOrWithoutAGameFolder) {
    struct Case {
        const char* name;
        bool record;     // the settings name the game folder
        bool keep_game;  // the folder is there
    };
    for (const Case& c :
         {Case{"recorded game folder", true, true}, Case{"no game folder recorded", false, true},
          Case{"recorded folder already gone", true, false}}) {
        SCOPED_TRACE(c.name);
        test::UserWorld world;
        world.install(c.record);
        // Deleting the folder after the install leaves settings that point at nothing. The
        // uninstall has to treat that as already done and still clear the rest, with exit code 0.
        if (!c.keep_game) fs::remove_all(world.game());
        const auto result = _run(_launcher(), {"--uninstall", "--quiet"});
        EXPECT_EQ(result.exit_code, 0) << result.err;
        // Quiet does not silence everything: the settings test below expects a line about the kept
        // copy under the same flags. The plain world here gives no cause for one.
        EXPECT_EQ(result.out, "");
        // Worked through the cases: recorded and present gives false, unrecorded gives true,
        // recorded but already gone gives false.
        EXPECT_EQ(world.has_game(), !c.record && c.keep_game);  // an unrecorded folder is not ours to find
        EXPECT_TRUE(world.has_no_shortcut());
        EXPECT_FALSE(world.has_password());
        EXPECT_FALSE(world.has_entry());
        EXPECT_FALSE(world.has_data());
    }
}

// Builds a prefix with the links that Wine makes and checks both sides: the prefix has to go
// completely, and the letter behind one of the links has to stay.
TEST(Entry, UninstallRemovesTheGamesWinePrefixButNothingItLinksTo) {
    test::UserWorld world;
    world.install();
    // A Wine prefix links to the home folder's documents and to the root of the file system.
    const fs::path prefix = core::launch::own_prefix(world.game());
    test::write_file(world.path("home/Documents/letter.txt"), "keep");
    test::write_file(prefix / "system.reg", "WINE REGISTRY Version 2\n");
    fs::create_directories(prefix / "dosdevices");
    // The drive link leads to the root of the file system. A removal that followed it would walk
    // out of the prefix into everything the user can delete, so links must be removed as links.
    fs::create_directory_symlink("/", prefix / "dosdevices/z:");
    fs::create_directories(prefix / "drive_c/users/player");
    fs::create_directory_symlink(world.path("home/Documents"), prefix / "drive_c/users/player/Documents");
    test::write_file(core::launch::logs_dir() / "client-20270102-031500.log", "wine output");

    const auto result = _run(_launcher(), {"--uninstall", "--quiet"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // symlink_status looks at the entry itself. Plain exists() follows links and would report a
    // dangling link left at this place as gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(core::launch::prefixes_dir())));
    EXPECT_FALSE(world.has_data());
    EXPECT_EQ(test::read_file(world.path("home/Documents/letter.txt")), "keep");
}

// The player's settings in the game folder: binary bytes, nested folders, a name beyond ASCII, and a link
// out of the tree that the copy must not follow.
std::map<std::string, std::string> _plant_settings(const test::UserWorld& world) {
    // Names are relative to the WTF folder and written with forward slashes, so the map can be
    // compared directly with the members of the zip. The length 8 is given because the bytes hold
    // a NUL: without it the string would end after "bind", at 4 bytes.
    const std::map<std::string, std::string> files = {
        {"Config.wtf", "SET locale \"enUS\"\n"},
        {"Account/PLAYER/bindings-cache.wtf", std::string("bind\0\xff\r\n", 8)},
        {"Account/PLAYER/Realm/K\xc3\xa4the/SavedVariables/Addon.lua", "Addon = { x = 1 }\n"},
        {"Account/PLAYER/SavedVariables/Empty.lua", ""}};
    for (const auto& [name, bytes] : files)
        test::write_file(world.game() / "WTF" / path_from_utf8(name), bytes);
    test::write_file(world.path("elsewhere/secret.txt"), "not the game's");
    // The linked file is left out of the returned map on purpose. A copy that followed the link
    // would hold one member too many and fail the comparison.
    fs::create_directory_symlink(world.path("elsewhere"), world.game() / "WTF" / "Account" / "linked");
    return files;
}

// Covers the copy made before a removal: kept by default, left out with --no-backup, and a reason
// to stop when it cannot be written. The third case shows that --no-backup does not touch the
// documents folder at all, so a blocked one does no harm.
TEST(Entry, AnUninstallKeepsACopyOfTheGameSettingsUnlessToldNot) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool documents_blocked;  // a file stands where the documents folder would be
        int code;
    };
    for (const Case& c :
         {Case{"kept", {"--uninstall", "--quiet"}, false, 0},
          Case{"--no-backup", {"--uninstall", "--quiet", "--no-backup"}, false, 0},
          Case{"--no-backup, documents blocked", {"--uninstall", "--quiet", "--no-backup"}, true, 0},
          Case{"documents blocked", {"--uninstall", "--quiet"}, true, 1}}) {
        SCOPED_TRACE(c.name);
        test::UserWorld world;
        world.install();
        const auto files = _plant_settings(world);
        const fs::path documents = world.path("home/Documents");
        // Today's name is taken already: the copy gets a name of its own and the earlier one stays.
        const std::string today =
            core::snapshots::export_path(documents, std::time(nullptr)).filename().string();
        // A plain file at the folder's path makes it impossible to create anything below it,
        // whatever rights the test runs with. In the other cases the folder is made along with the
        // earlier copy.
        if (c.documents_blocked)
            test::write_file(documents, "a file");
        else
            test::write_file(documents / today, "an earlier copy");

        const auto result = _run(_launcher(), c.args);
        EXPECT_EQ(result.exit_code, c.code) << result.err;
        // A copy that fails has to stop the uninstall before the first deletion, or the player
        // would lose the settings the copy was meant to save. So the game, the entry and the data
        // are all checked to be there still.
        if (c.code != 0) {
            EXPECT_EQ(result.err, "Your game settings could not be copied into " + utf8_of(documents) +
                                      ". Make sure that folder can be written to, then uninstall again.\n");
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(test::read_file(world.game() / "WTF" / "Config.wtf"), files.at("Config.wtf"));
            EXPECT_TRUE(world.has_game());
            EXPECT_TRUE(world.has_entry());
            EXPECT_TRUE(world.has_data());
            continue;
        }
        EXPECT_FALSE(world.has_game());
        // The link went with the game folder, but the file it led to has to survive.
        EXPECT_EQ(test::read_file(world.path("elsewhere/secret.txt")), "not the game's");
        std::vector<fs::path> copies;
        // Listing is left out when the documents path is a plain file, because directory_iterator
        // throws on one.
        if (!c.documents_blocked) {
            EXPECT_EQ(test::read_file(documents / today), "an earlier copy");
            for (const auto& entry : fs::directory_iterator(documents))
                if (entry.path().filename() != today) copies.push_back(entry.path());
        }
        // Relies on the flag being the last argument in the table above; a new case has to keep it
        // there.
        if (c.args.back() == "--no-backup") {
            EXPECT_EQ(result.out, "");
            EXPECT_TRUE(copies.empty());
            continue;
        }
        // An assertion that ends the test, since the lines below read copies[0].
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_TRUE(copies[0].filename().string().starts_with("Vantorel settings ")) << copies[0];
        // The suffix comes from the planted file: today's plain name is taken, so the copy is the
        // second of that name.
        EXPECT_TRUE(copies[0].filename().string().ends_with(" (2).zip")) << copies[0];
        EXPECT_EQ(result.out, "A copy of your game settings was kept in " + utf8_of(copies[0]) + ".\n");
        const std::string zip = test::read_file(copies[0]);
        core::addons::ZipReader reader(zip);
        std::map<std::string, std::string> stored;
        for (const auto& member : reader.members()) stored[member.name] = reader.read(member);
        // Comparing whole maps finds a missing file, an extra one such as elsewhere/secret.txt, a
        // damaged name and changed bytes in one step.
        EXPECT_EQ(stored, files);
    }
}

// Both ways of deleting the game must respect the folder lock. Each is run twice in the same
// world, first with the lock held and then without it.
TEST(Entry, UninstallAndPurgeOfAFolderAnotherVantorelWorksOnRefuseAndChangeNothing) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--uninstall", "--quiet"}, std::vector<std::string>{"--purge-game"}}) {
        SCOPED_TRACE(args.front());
        test::UserWorld world;
        world.install();
        // An autologin carrier, scrubbed by an uninstall that may go ahead.
        core::launch::write_session_lua(world.game(), "player", "secret");
        {
            // This test is the other Vantorel: it holds the game folder's lock.
            const platform::FileLock held = core::machine::lock_game_folder(world.game());
            const auto result = _run(_launcher(), args);
            EXPECT_EQ(result.exit_code, 1) << result.err;
            EXPECT_NE(result.err.find("Another Vantorel is already working on " + utf8_of(world.game()) +
                                      ". Let it finish, then try again."),
                      std::string::npos)
                << result.err;
            EXPECT_TRUE(fs::exists(world.game() / "Wow.exe"));
            EXPECT_TRUE(world.has_data());
            EXPECT_TRUE(world.has_password());
        }
        // The lock was released at the end of the block above. The same arguments now succeed,
        // which shows that the lock alone caused the refusal.
        const auto result = _run(_launcher(), args);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_FALSE(world.has_game());
        EXPECT_FALSE(world.has_data());
    }
}

TEST(Entry, AFileHeldOpenIsALeftoverAndExitsTwo) {
    test::UserWorld world;
    world.install();
    const fs::path held = world.game() / "Data" / "common.MPQ";
    // flock(1) holds the file the way a running game holds its archives; without forking, so that the
    // holder ends with the test.
    test::ChildProcess holder({"flock", "--no-fork", held.string(), "sleep", "600"});
    // With -n, flock exits with 1 when the lock is taken. Waiting for that makes sure the holder
    // really has the file; an uninstall started sooner could delete it before it was locked.
    ASSERT_TRUE(test::eventually([&] {
        return test::run_program({"flock", "-n", held.string(), "true"}) == 1;
    }));
    const auto result = _run(_launcher(), {"--uninstall", "--quiet"});
    // Code 2 stands apart from 1: here the removal went ahead and left something behind, while the
    // tests above use 1 for runs that changed nothing.
    EXPECT_EQ(result.exit_code, 2) << result.err;
    EXPECT_EQ(result.out, "");  // quiet: not even the leftovers are told
    EXPECT_TRUE(fs::exists(held));
    // One file that cannot go must not stop the rest of the folder from being removed.
    EXPECT_FALSE(fs::exists(world.game() / "Wow.exe"));
    // Everything else still goes.
    EXPECT_TRUE(world.has_no_shortcut());
    EXPECT_FALSE(world.has_password());
    EXPECT_FALSE(world.has_entry());
    EXPECT_FALSE(world.has_data());
}

// The uninstall copies in the temporary folder: each in a folder of its own.
std::vector<fs::path> _handover_copies(const test::UserWorld& world) {
    // The dash at the end of the prefix matters: the planted tmp/vantorel-uninstall has none and
    // is not counted. The returned paths are put together by name, so the caller has to check that
    // the files exist.
    std::vector<fs::path> copies;
    for (const fs::directory_entry& entry : fs::directory_iterator(world.path("tmp")))
        if (entry.path().filename().string().starts_with("vantorel-uninstall-"))
            copies.push_back(entry.path() / "vantorel-uninstall");
    return copies;
}

// Runs the launcher from inside the folder it has to delete, once at its top and once in a
// subfolder. The check covers the removal and also the copy that carries it out.
TEST(Entry, UninstallFromInsideTheGameFolderHandsOverToATemporaryCopy) {
    struct Case {
        const char* where;  // the launcher's place below the game folder
    };
    for (const Case& c : {Case{"vantorel"}, Case{"bin/vantorel"}}) {
        SCOPED_TRACE(c.where);
        test::UserWorld world;
        // What another user could have left under the old fixed name is never used.
        test::write_file(world.path("tmp/vantorel-uninstall"), "planted");
        // Twice: a second uninstall (the game installed again) gets a copy of its own.
        for (std::size_t round = 1; round <= 2; ++round) {
            world.install();
            const fs::path inside = world.game() / c.where;
            fs::create_directories(inside.parent_path());
            fs::copy_file(_launcher(), inside);
            const fs::file_time_type written = fs::last_write_time(inside);
            const auto result = _run(inside, {"--uninstall", "--quiet"});
            EXPECT_EQ(result.exit_code, 0) << result.err;
            // The copy in the temporary folder finishes the job on its own.
            const std::vector<fs::path> copies = _handover_copies(world);
            // Earlier copies stay behind, so the first round finds one and the second finds two. A
            // reused copy would leave the count at one.
            ASSERT_EQ(copies.size(), round);
            // The handed-over copy carries the modification time of the launcher it came from,
            // which ties it to this round. Any match will do, because the folder listing has no
            // fixed order.
            EXPECT_TRUE(std::any_of(copies.begin(), copies.end(), [&](const fs::path& copy) {
                return fs::last_write_time(copy) == written;
            }));
            // The program that was started returns once it has handed over, so the deletion may
            // still be running at this point. Checking just once would make the test depend on
            // timing.
            EXPECT_TRUE(test::eventually([&] { return !world.has_game() && !world.has_data(); }));
            EXPECT_TRUE(world.has_no_shortcut());
            EXPECT_FALSE(world.has_entry());
            for (const fs::path& copy : copies) {
                EXPECT_TRUE(fs::is_regular_file(copy));  // the copy stays behind
                // Masked to the nine permission bits, so that special bits do not matter. What
                // remains must be 0700: no other user can enter the folder and swap the program
                // that is about to run.
                EXPECT_EQ(fs::status(copy.parent_path()).permissions() & fs::perms::all,
                          fs::perms::owner_all);
            }
        }
        EXPECT_EQ(test::read_file(world.path("tmp/vantorel-uninstall")), "planted");
    }
}

TEST(Entry, PurgeRemovesGameAndDataOnlyAndWinsOverUninstall) {
    struct Case {
        std::vector<std::string> args;
    };
    // The second and third cases put --uninstall after and before other flags, to show that the
    // purge wins in either order.
    for (const Case& c : {Case{{"--purge-game"}}, Case{{"--uninstall", "--purge-game"}},
                          Case{{"--purge-game", "--quiet", "--uninstall", "--debug"}}}) {
        SCOPED_TRACE(c.args.front());
        test::UserWorld world;
        world.install();
        const auto result = _run(_launcher(), c.args);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.out, "");  // no question: the uninstall did not run
        EXPECT_FALSE(world.has_game());
        EXPECT_FALSE(world.has_password());
        EXPECT_FALSE(world.has_data());
        // Shortcuts and the uninstall entry belong to the setup program's own uninstaller.
        EXPECT_TRUE(world.has_shortcuts());
        EXPECT_TRUE(world.has_entry());
    }
}

TEST(Entry, PurgeRefusesAFolderThatHoldsNoGameOfTheLaunchersAndChangesNothing) {
    test::UserWorld world;
    test::write_file(world.path("Papers/letter.txt"), "the player's");
    // The world is not installed here. The settings are written by hand and name a folder holding
    // just a letter, which is what a wrong or edited record would look like.
    settings::Settings values;
    values.install_root = world.path("Papers").string();
    settings::save(values);
    test::write_file(settings::creds::path(), "secret");
    const auto result = _run(_launcher(), {"--purge-game"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err,
              world.path("Papers").string() +
                  " holds no game that Vantorel installed (no Wow.exe, no Data folder and no record "
                  "of Vantorel's files), so nothing in it is deleted. Remove what you no longer want there "
                  "yourself.\n");
    EXPECT_EQ(test::read_file(world.path("Papers/letter.txt")), "the player's");
    // A refusal has to come before the first deletion, so even the password and the data, which
    // are the launcher's own, are still there.
    EXPECT_TRUE(world.has_password());
    EXPECT_TRUE(world.has_data());
}

TEST(Entry, PurgeKeepsAGameFolderInsideTheLaunchersOwnFolder) {
    test::UserWorld world;
    const fs::path own = world.path("Programs/Vantorel");
    fs::create_directories(own);
    fs::copy_file(_launcher(), own / "vantorel");
    test::write_file(own / "game" / "Wow.exe", "client");
    settings::Settings values;
    values.install_root = (own / "game").string();
    settings::save(values);
    test::write_file(settings::creds::path(), "secret");
    // The copy has to be the program that runs: the game folder then lies below the running
    // launcher's own folder. The purge keeps that game but still succeeds and removes the password
    // and the data.
    const auto result = _run(own / "vantorel", {"--purge-game"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(fs::exists(own / "game" / "Wow.exe"));
    EXPECT_FALSE(world.has_password());
    EXPECT_FALSE(world.has_data());
}

TEST(Entry, CtrlCDuringTheQuestionExitsWith130AndChangesNothing) {
    if (const auto missing = test::display_missing()) GTEST_SKIP() << *missing;
    test::UserWorld world;
    world.install();
    // The display has to be up before the launcher starts, because without one the question counts
    // as declined and there would be nothing to interrupt. Locals are destroyed in reverse order,
    // so the display also outlives the launcher.
    test::Xvfb display;
    test::ConsoleChild launcher("vantorel", {"--uninstall"});
    // A program that ended without asking ends the wait too, and what it wrote says why.
    const bool asked = test::eventually(
        [&] { return display.has_window("Uninstall Vantorel") || !launcher.running(); }, 180s);
    // The text after the assertion is evaluated only when it fails, so wait() is not reached there
    // while the launcher is still asking.
    ASSERT_TRUE(asked && launcher.running())
        << (asked ? "the program ended without asking, with " + std::to_string(launcher.wait())
                  : std::string("the question never showed"))
        << "; its output: " << launcher.output();
    launcher.press(test::ConsoleChild::Key::CtrlC);
    // 130 is 128 + 2, the usual code for a program ended by SIGINT, and differs from the 1 of a
    // declined question.
    EXPECT_EQ(launcher.wait(), 130);
    // With a display the question is a window, so nothing of it may be printed.
    EXPECT_EQ(launcher.output(), "");
    EXPECT_TRUE(world.has_game());
    EXPECT_TRUE(world.has_entry());
    EXPECT_TRUE(world.has_data());
}

// Answers the real dialog through the keyboard and checks that No leaves everything and Yes
// removes everything.
TEST(Entry, TheQuestionOnScreenDecidesTheUninstall) {
    if (const auto missing = test::display_missing()) GTEST_SKIP() << *missing;
    if (test::find_program("xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
    struct Case {
        const char* key;  // the answer's mnemonic
        int code;
        bool removed;
    };
    for (const Case& c : {Case{"alt+n", 1, false}, Case{"alt+y", 0, true}}) {
        SCOPED_TRACE(c.key);
        test::UserWorld world;
        world.install();
        test::Xvfb display;
        test::ChildProcess launcher({_launcher().string(), "--uninstall"}, world.path("launcher.log"));
        // A key sent before the window is there would be lost, and the launcher would then wait
        // for an answer until the time ran out.
        ASSERT_TRUE(test::eventually([&] { return display.has_window("Uninstall Vantorel"); }));
        test::run_command({"xdotool", "key", c.key});
        if (c.removed) {
            // "Vantorel has been removed." waits for its OK.
            ASSERT_TRUE(test::eventually([&] { return display.has_window("Vantorel"); }));
            test::run_command({"xdotool", "key", "Return"});
        }
        // After Yes the launcher ends once the closing box is answered; after No there is no such
        // box. The launcher's log is shown when the code is wrong.
        EXPECT_EQ(launcher.wait(120s), c.code) << test::read_file(world.path("launcher.log"));
        EXPECT_EQ(world.has_game(), !c.removed);
        EXPECT_EQ(world.has_entry(), !c.removed);
        EXPECT_EQ(world.has_data(), !c.removed);
    }
}

// With settings in the game folder, the offer to keep a copy follows the question; No keeps none.
TEST(Entry, TheOfferOnScreenDecidesWhetherACopyIsKept) {
    if (const auto missing = test::display_missing()) GTEST_SKIP() << *missing;
    if (test::find_program("xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "kept" : "declined");
        test::UserWorld world;
        world.install();
        // These files bring up the offer: in the test above, without them, the question leads
        // straight to the closing box.
        const auto files = _plant_settings(world);
        test::Xvfb display;
        test::ChildProcess launcher({_launcher().string(), "--uninstall"}, world.path("launcher.log"));
        ASSERT_TRUE(test::eventually([&] { return display.has_window("Uninstall Vantorel"); }));
        // Three windows follow one another, the question, the offer and the closing box. Each key
        // waits for its own window, so that an answer cannot land in the wrong one.
        test::run_command({"xdotool", "key", "alt+y"});
        ASSERT_TRUE(test::eventually([&] { return display.has_window("Keep your game settings"); }));
        test::run_command({"xdotool", "key", keep ? "alt+y" : "alt+n"});
        ASSERT_TRUE(test::eventually([&] { return display.has_window("Vantorel"); }));
        test::run_command({"xdotool", "key", "Return"});
        EXPECT_EQ(launcher.wait(120s), 0) << test::read_file(world.path("launcher.log"));
        EXPECT_FALSE(world.has_game());
        const fs::path documents = world.path("home/Documents");
        // The folder test comes first because is_empty throws on a missing path, and with the
        // offer declined nothing may have created the documents folder.
        const bool copied = fs::is_directory(documents) && !fs::is_empty(documents);
        EXPECT_EQ(copied, keep);
    }
}

// Folders that the settings may name but that are never the launcher's to delete: each is refused with a
// sentence and nothing changes; a mount inside a real game folder stays with what it holds.
TEST(Entry, AnUninstallNeverDeletesWhatIsNotTheLaunchersOwn) {
    struct Case {
        const char* name;
        std::string root;                   // relative to the world; the settings' install_root below it
        std::vector<std::string> canaries;  // files that must survive, relative to the world
        bool refused;
        std::string kept;  // with a refusal: text the refusal holds; else a line the output holds
    };
    // Several refused folders look like a game on purpose. The home folder holds a Wow.exe and the
    // link leads to a real client, so finding a game must not be enough to allow a deletion.
    // "Games" has its client one level down, which does not count as its own.
    const std::vector<Case> cases = {
        {"the home folder", "home", {"home/canary.txt", "home/Wow.exe"}, true, "is one of your own"},
        {"a known folder of home",
         "home/Documents",
         {"home/Documents/letter.txt"},
         true,
         "is one of your own"},
        {"a parent part",
         "Games/Vantorel/..",
         {"Games/canary.txt", "Games/Vantorel/Wow.exe"},
         true,
         "\"..\""},
        {"a trailing dot", "Games/Vantorel/.", {"Games/Vantorel/Wow.exe"}, true, "\"..\""},
        {"a folder holding another game",
         "Games",
         {"Games/OtherGame/game.exe", "Games/canary.txt"},
         true,
         "holds no game that Vantorel installed"},
        {"a folder of documents",
         "Papers",
         {"Papers/letter.txt"},
         true,
         "holds no game that Vantorel installed"},
        {"a link to a client", "link", {"Games/Vantorel/Wow.exe"}, true, "is a link"},
        {"a disk of its own", "disk", {"disk/canary.txt"}, true, "is the top of a disk"},
        {"a bind mount inside the game folder",
         "Games/Vantorel",
         {"outside/canary.txt"},
         false,
         "Games/Vantorel/Extra was kept: another file system is mounted there."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::UserWorld world;
        world.install();
        // Every world gets the same files, whatever the case; the case's own list says which of
        // them are checked afterwards.
        for (const char* name :
             {"home/canary.txt", "home/Wow.exe", "home/Documents/letter.txt", "Games/canary.txt",
              "Games/OtherGame/game.exe", "Papers/letter.txt", "outside/canary.txt"})
            test::write_file(world.path(name), "canary");
        fs::create_directory_symlink(world.game(), world.path("link"));
        fs::create_directories(world.path("disk"));
        fs::create_directories(world.game() / "Extra");
        // Declared after the world, so it is destroyed first and the mount is dealt with before
        // the world's folders are cleared away.
        std::optional<test::MountPoint> mount;
        if (c.root == "disk") mount.emplace(test::MountPoint::tmpfs(world.path("disk")));
        // Being allowed stands for the bind mount here, as one case in the table is not refused.
        // Another allowed case would get this mount too.
        if (!c.refused) mount.emplace(test::MountPoint::bind(world.path("outside"), world.game() / "Extra"));
        // Mounting may not be permitted on the machine. GTEST_SKIP would leave the whole test, so
        // the case is noted on the output and the loop goes on with the others.
        if (mount && !mount->error().empty()) {
            std::cout << "[ SKIPPED  ] " << c.name << ": " << mount->error() << "\n";
            continue;
        }
        // Written after mounting, because a file put there earlier would be hidden under the new
        // file system.
        if (c.root == "disk") test::write_file(world.path("disk/canary.txt"), "canary");
        settings::Settings values = settings::load();
        values.install_root = world.path(c.root).string();
        settings::save(values);

        const auto result = _run(_launcher(), {"--uninstall", "--quiet"});
        // A bind mount shows the same files in two places. Deleting through Extra would therefore
        // remove outside/canary.txt, and that is what this catches.
        for (const std::string& canary : c.canaries) EXPECT_TRUE(fs::exists(world.path(canary))) << canary;
        if (c.refused) {
            EXPECT_EQ(result.exit_code, 1) << result.err;
            EXPECT_NE(result.err.find(c.kept), std::string::npos) << result.err;
            EXPECT_EQ(result.out, "");
            EXPECT_TRUE(world.has_data());  // nothing at all changed
            EXPECT_TRUE(world.has_entry());
            EXPECT_TRUE(fs::exists(world.game() / "Wow.exe"));
        } else {
            EXPECT_EQ(result.exit_code, 0) << result.err;
            // The kept mount is told even with --quiet and the exit code stays 0, unlike the file
            // held open above, which gives 2 and no text.
            EXPECT_NE(result.out.find(c.kept), std::string::npos) << result.out;
            EXPECT_FALSE(fs::exists(world.game() / "Wow.exe"));
            EXPECT_FALSE(world.has_data());
        }
    }
}

// Stops the start at two points, a page that cannot be read and a display that is not there, and
// checks what each of the two streams says.
TEST(Entry, AFailureToStartIsReportedAndExitsOne) {
    // No display here: the report goes to the error stream, and the failure box's text to the output.
    struct Case {
        const char* name;
        bool page;  // a page to show is there
        std::string reported;
    };
    // A fault nobody worded (a page file missing) is said as such, with what to do first; our own
    // sentence (no display) stands alone.
    for (const Case& c :
         {Case{"no page", false,
               "A fault of its own stopped it. Start it again; if it keeps happening, tell "
               "the realm what follows.\n\nSystemError: cannot open "},
          Case{"no display", true,
               "There is no display to show the launcher's window on. Start Vantorel from your desktop "
               "session.\n(Vantorel "}}) {
        SCOPED_TRACE(c.name);
        test::UserWorld world;
        const fs::path web = world.path("web");
        // Empty files are enough, since this run has to get past the page and fail on the display.
        // In the other case the folder is not even created, so index.html cannot be opened.
        if (c.page)
            for (const char* name : {"index.html", "app.css", "app.js"}) test::write_file(web / name, "");
        // Has to be set before the run so that the launcher inherits it, and lasts until the end
        // of this case.
        test::ScopedEnv page("VANTOREL_WEB_DIR", web.string());
        const auto result = _run(_launcher(), {});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_NE(result.err.find(c.page ? "NoDisplay: " : "index.html"), std::string::npos) << result.err;
        // rfind with position 0 can match only at the very start, so this checks that the output
        // begins with the sentence.
        EXPECT_EQ(result.out.rfind("Vantorel could not start.\n\n", 0), 0u) << result.out;
        // The expected texts stop in the middle, after "cannot open " and "(Vantorel ", so the
        // test does not depend on what follows.
        EXPECT_NE(result.out.find(c.reported), std::string::npos) << result.out;
    }
}

}  // namespace
}  // namespace vtl
