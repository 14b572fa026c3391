/*
 * Checks how the launcher adds itself to Steam's binary shortcuts file. with_shortcut works on
 * bytes alone: it returns the new content, nothing when the shortcut is already there, and throws
 * on damage. steam_shortcut_files finds one path per user, and add_to_steam joins the two, reading
 * and writing the files and reporting which were added to and which had the shortcut before.
 */
#include "core/machine/steam.h"

#include <gtest/gtest.h>

#include <string>

#include "base/errors.h"
#include "support/expect_throw.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wine.h"

namespace vtl::core::machine {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using namespace std::string_literals;

const SteamShortcut OURS{"Vantorel", "/usr/lib/vantorel/Vantorel", "/usr/lib/vantorel",
                         "/usr/share/icons/hicolor/256x256/apps/vantorel.png"};

// A shortcuts file as Steam leaves it, made by hand: one other game with a text, numbers of two widths,
// a float and tags.
const std::string OTHER =
    "\x00shortcuts\x00"
    "\x00"
    "0\x00"
    "\x02"
    "appid\x00\x11\x22\x33\x84"
    "\x01"
    "AppName\x00Other Game\x00"
    "\x01"
    "Exe\x00\"/opt/other/run.sh\"\x00"
    "\x03"
    "Scale\x00\x00\x00\x80\x3f"
    "\x07"
    "LastPlayTime64\x00\x01\x02\x03\x04\x05\x06\x07\x08"
    "\x00"
    "tags\x00\x01"
    "0\x00"
    "favorite\x00\x08"
    "\x08"
    "\x08"
    "\x08"s;

TEST(Steam, AddsTheShortcutAsTheNextEntryKeepingEveryOtherByteAndOnlyOnce) {
    const std::optional<std::string> added = with_shortcut(OTHER, OURS);
    ASSERT_TRUE(added);
    // OTHER closes with four END bytes: tags, entry 0, the shortcuts map and the file. The new
    // entry belongs after the first two, so everything up to there must be unchanged.
    const std::size_t at = OTHER.size() - 2;  // before the END of the shortcuts map and of the file
    EXPECT_EQ(added->substr(0, at), OTHER.substr(0, at));
    EXPECT_EQ(added->substr(added->size() - 2), "\x08\x08"s);
    const std::string entry = added->substr(at, added->size() - OTHER.size());
    // The "s" suffix keeps the zero bytes, at which a plain C string would end. The literals are
    // split because a hex escape takes in every hex digit that follows: "\x001" would be one
    // number and not a zero byte and "1".
    EXPECT_TRUE(
        entry.starts_with("\x00"
                          "1\x00\x01"
                          "AppName\x00Vantorel\x00\x01"
                          "Exe\x00\"/usr/lib/vantorel/Vantorel\"\x00"s));
    // The program and its folder are stored inside double quotes, the icon path without them.
    EXPECT_NE(entry.find("\x01StartDir\x00\"/usr/lib/vantorel\"\x00"s), std::string::npos);
    EXPECT_NE(entry.find("\x01icon\x00/usr/share/icons/hicolor/256x256/apps/vantorel.png\x00"s),
              std::string::npos);
    EXPECT_FALSE(with_shortcut(*added, OURS));  // a second add changes nothing

    // A file that is not there yet becomes one of its own, which reads back.
    const std::optional<std::string> fresh = with_shortcut("", OURS);
    // Empty content counts as no file, so the numbering starts at "0" instead of the "1" above.
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(
        fresh->starts_with("\x00shortcuts\x00\x00"
                           "0\x00"s));
    EXPECT_FALSE(with_shortcut(*fresh, OURS));
}

TEST(Steam, RefusesADamagedFileAndLeavesItAlone) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"cut short", OTHER.substr(0, OTHER.size() - 1)},
        {"cut inside a number", OTHER.substr(0, 30)},
        {"an unknown type", "\x00shortcuts\x00\x09x\x00\x08\x08"s},
        {"bytes after the end", OTHER + "x"},
        {"another map at the top", "\x00settings\x00\x08\x08"s},
        {"no NUL after a key", "\x00shortcuts"s},
    };
    TempDir dir;
    const fs::path file = dir / "shortcuts.vdf";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(with_shortcut(c.bytes, OURS), std::invalid_argument);
        // The same damage is met twice: as an exception from the bytes alone, then through
        // add_to_steam, which must name the file in its SteamError and leave its bytes as they
        // were.
        test::write_file(file, c.bytes);
        test::expect_throw<SteamError>([&] { add_to_steam({file}, OURS, false); },
                                       "Steam's shortcuts file " + file.string() +
                                           " is damaged, so it was left as it is. Start Steam once to repair "
                                           "it, then try again.");
        EXPECT_EQ(test::read_file(file), c.bytes);
    }
}

TEST(Steam, WritesEachUsersFileOnceAndNothingWhileSteamRuns) {
    VTL_LINUX_ONLY("Steam's files are looked for where its Linux client keeps them");
    TempDir dir;
    test::ScopedEnv home("HOME", dir.path().string());
    // The folders "0" and "anonymous" must yield no file. User 67890 has no config folder yet and
    // is listed all the same, so a path in the result need not exist.
    for (const char* user :
         {".steam/steam/userdata/12345", ".steam/steam/userdata/0", ".steam/steam/userdata/anonymous",
          ".var/app/com.valvesoftware.Steam/.steam/steam/userdata/67890"})
        fs::create_directories(dir / user);
    test::write_file(dir / ".steam/steam/userdata/12345/config/shortcuts.vdf", OTHER);
    const std::vector<fs::path> files = steam_shortcut_files();
    ASSERT_EQ(
        files,
        (std::vector<fs::path>{
            dir / ".steam/steam/userdata/12345/config/shortcuts.vdf",
            dir / ".var/app/com.valvesoftware.Steam/.steam/steam/userdata/67890/config/shortcuts.vdf"}));

    // With Steam running, the call fails before anything is written: the first file keeps its
    // bytes and the second is not created.
    test::expect_throw<SteamError>([&] { add_to_steam(files, OURS, true); }, std::string(STEAM_RUNNING));
    EXPECT_EQ(test::read_file(files[0]), OTHER);
    EXPECT_FALSE(fs::exists(files[1]));

    const SteamOutcome first = add_to_steam(files, OURS, false);
    EXPECT_EQ(first.added, files);
    EXPECT_EQ(test::read_file(files[0]), *with_shortcut(OTHER, OURS));
    EXPECT_EQ(test::read_file(files[1]), *with_shortcut("", OURS));
    // A repeated call is harmless: both files move from added to present.
    const SteamOutcome second = add_to_steam(files, OURS, false);
    EXPECT_TRUE(second.added.empty());
    EXPECT_EQ(second.present, files);
}

}  // namespace
}  // namespace vtl::core::machine
