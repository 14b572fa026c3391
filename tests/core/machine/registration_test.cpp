/*
 * Runs the launcher's registration with the system in a sandbox: the uninstall entry, remembered
 * values, shortcuts, the desktop and menu lookup, and the grant of write access. The fixture
 * clears two registry keys before and after a test and hands out the folders; the tests then read
 * results back from the registry or from the bytes of the shortcut file. Shortcut and grant
 * problems come back as a result with a text, while remember and register_uninstall throw. The
 * settle_launcher tests run several steps together: copy, shortcut and uninstall entry.
 */
#include "core/machine/registration.h"
#include "core/machine/self_install.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/text.h"
#include "core/settings/config.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/shortcut.h"
#include "support/temp_dir.h"
#include "support/user_sandbox.h"
#include "support/wine.h"

namespace vtl::core::machine {
namespace {

namespace fs = std::filesystem;

// Every test gets its own home, program menu, desktop settings and (on Linux) registry stand-in. On
// Windows the registry is the real per-user hive of the test prefix: the uninstall entry and the
// launcher's key are removed after each test. The shortcuts go into folders of the test's own, passed
// in (`folders()`): the shell's own folders on Windows are the prefix's, shared by every test process.
class Registration : public ::testing::Test {
protected:
    test::UserSandbox temp;
    fs::path home = temp.home();

    Registration() {
        fs::create_directories(home);
        // Clears what an interrupted earlier run may have left in a registry that outlives the
        // test process, as on Windows. The recall test, for one, relies on starting with no value.
        platform::delete_user_key(UNINSTALL_KEY);
        platform::delete_user_key(SETTINGS_KEY);
    }
    ~Registration() override {
        // An exception that leaves a destructor ends the whole test program, so a registry that
        // cannot be cleaned is passed over.
        try {
            platform::delete_user_key(UNINSTALL_KEY);
            platform::delete_user_key(SETTINGS_KEY);
        } catch (const std::exception&) {
        }
    }

    // The test's program menu folder, where the system would put it (on Linux the one the environment
    // names), not made.
    fs::path menu_dir() const {
        return test::WINDOWS_BUILD ? temp.roaming() / "Microsoft/Windows/Start Menu/Programs"
                                   : temp.share() / "applications";
    }
    // menu_dir(), created.
    fs::path make_menu() {
        fs::create_directories(menu_dir());
        return menu_dir();
    }
    // The test's own program menu and desktop folders, as the launcher would be given them.
    ShortcutFolders folders() const { return {menu_dir(), home / "Desktop"}; }

    // Names `folder` as the desktop in the user-dirs file of Linux.
    void configure_desktop(const fs::path& folder) {
        test::write_file(temp.config() / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"" + folder.string() + "\"\n");
    }
};

// The text as the shortcut file holds it: UTF-8 lines on Linux, UTF-16 strings inside a ".lnk".
bool holds(const std::string& bytes, std::string_view text) {
    if (!test::WINDOWS_BUILD) return bytes.find(text) != std::string::npos;
    std::string wide;
    // Each byte gets a zero byte after it, so "ab" is sought as a, 0, b, 0, the little-endian
    // UTF-16 form. That holds for ASCII alone; a letter such as "ü" would be sought as two wrong
    // units and not found.
    for (const char c : text) wide += {c, '\0'};
    return bytes.find(wide) != std::string::npos;
}

TEST_F(Registration, UninstallEntryHoldsTheElevenValuesAndGoesOnce) {
    const fs::path root = temp / "Player's Games/Vantorel";
    const fs::path exe = root / "Vantorel.exe";
    const fs::path icon = temp / "brand/vantorel.ico";
    EXPECT_EQ(register_uninstall(root, exe, icon, settings::APP_VERSION, 38'847'656), UNINSTALL_KEY);

    const std::string command = "\"" + utf8_of(exe) + "\" --uninstall";
    // Eight texts here and three numbers below make the eleven values. The version is a literal
    // although the call passes settings::APP_VERSION, so a change of that constant has to be
    // followed here.
    const std::pair<std::string_view, std::string> texts[] = {{"DisplayName", "Vantorel (Project Vantorel)"},
                                                              {"DisplayVersion", "1.1.3"},
                                                              {"Publisher", "Project Vantorel"},
                                                              {"DisplayIcon", utf8_of(icon)},
                                                              {"InstallLocation", utf8_of(root)},
                                                              {"UninstallString", command},
                                                              {"QuietUninstallString", command + " --quiet"},
                                                              {"URLInfoAbout", std::string(settings::SITE)}};
    for (const auto& [name, value] : texts) {
        SCOPED_TRACE(name);
        EXPECT_EQ(platform::read_user_string(UNINSTALL_KEY, name), value);
    }
    EXPECT_EQ(platform::read_user_dword(UNINSTALL_KEY, "EstimatedSize"), 38'847'656u);
    EXPECT_EQ(platform::read_user_dword(UNINSTALL_KEY, "NoModify"), 1u);
    EXPECT_EQ(platform::read_user_dword(UNINSTALL_KEY, "NoRepair"), 1u);

    // True means an entry was there and has been removed, so the second call, with nothing left,
    // answers false.
    EXPECT_TRUE(unregister_uninstall());
    EXPECT_EQ(platform::read_user_string(UNINSTALL_KEY, "DisplayName"), std::nullopt);
    EXPECT_FALSE(unregister_uninstall());
}

TEST_F(Registration, EstimatedSizeStopsAtTheLargestNumberTheEntryHolds) {
    // EstimatedSize is a 32-bit number. 2 to the power 40 cut down to its low 32 bits would be 0,
    // so the size has to stop at 4294967295 instead of wrapping.
    register_uninstall(temp.path(), temp / "Vantorel.exe", temp / "v.ico", "1.1.3", std::uint64_t{1} << 40);
    EXPECT_EQ(platform::read_user_dword(UNINSTALL_KEY, "EstimatedSize"), 0xFFFF'FFFFu);
}

TEST_F(Registration, RecallAnswersWhatWasRememberedUnderTheLaunchersKey) {
    EXPECT_EQ(recall("LastFolder"), std::nullopt);
    remember("LastFolder", "C:\\Player's Games");
    remember("Channel", "beta");
    remember("Channel", "stable");
    EXPECT_EQ(recall("LastFolder"), "C:\\Player's Games");
    EXPECT_EQ(recall("lastfolder"), "C:\\Player's Games");  // Names ignore letter case, as in the registry.
    EXPECT_EQ(recall("Channel"), "stable");
    EXPECT_EQ(platform::read_user_string("Software\\Vantorel", "Channel"), "stable");
    EXPECT_EQ(recall("Never").value_or("default"), "default");
}

TEST_F(Registration, RegistryFailuresReachRememberButNotRecallOrUnregister) {
    VTL_LINUX_ONLY("a file in the place of the stand-in's Software folder");
    test::write_file(temp.config() / "vtl-registry/software", "not a key");
    // Writers report the broken registry by throwing, while recall answers as if nothing had been
    // stored and unregister_uninstall as if there were no entry, so neither reading nor
    // uninstalling is stopped by it.
    EXPECT_THROW(remember("LastFolder", "x"), std::system_error);
    EXPECT_EQ(recall("LastFolder"), std::nullopt);
    EXPECT_THROW(register_uninstall(temp.path(), temp / "Vantorel.exe", temp / "v.ico", "1.1.3", 1),
                 std::system_error);
    EXPECT_FALSE(unregister_uninstall());
}

TEST_F(Registration, ShortcutCarriesItsFieldsAndReplacesAnOldOne) {
    const fs::path games = temp / "Player's Games";
    const fs::path target = games / "Vantorel.exe";
    test::write_file(target, "launcher");
    const fs::path icon = temp / "brand/vantorel.ico";
    test::write_file(icon, "icon");
    const fs::path menu = make_menu();
    const fs::path link = shortcut_path(menu);
    EXPECT_EQ(link.filename().string(), "Vantorel" + std::string(platform::shortcut_suffix()));
    test::write_file(link, "an old shortcut");

    ShortcutOptions options;
    options.icon = icon;
    options.args = "--debug";
    options.workdir = temp / "Work Folder";
    options.description = "Project Vantorel launcher";
    EXPECT_EQ(make_shortcut(link, target, options), (Outcome{true, ""}));
    const std::string bytes = test::read_file(link);
    EXPECT_FALSE(holds(bytes, "an old shortcut"));
    for (const std::string& text : {utf8_of(temp / "Work Folder"), std::string("--debug"),
                                    std::string("Project Vantorel launcher"), utf8_of(icon)}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(holds(bytes, text));
    }
    if (!test::WINDOWS_BUILD) {
        // The apostrophe needs no escape inside the double-quoted program name; a "$" would.
        EXPECT_TRUE(holds(bytes, "Exec=\"" + utf8_of(target) + "\" --debug\n"));
        EXPECT_TRUE(holds(bytes, "Name=Vantorel\n"));
        // The file itself must be executable for its owner, since some Linux desktops refuse to
        // start an entry that is not.
        EXPECT_NE(fs::status(link).permissions() & fs::perms::owner_exec, fs::perms::none);
    }
}

TEST_F(Registration, ShortcutWithoutFolderOrIconWorksInTheTargetsFolder) {
    const fs::path target = temp / "Player's Games/Vantorel.exe";
    test::write_file(target, "launcher");
    const fs::path link = shortcut_path(make_menu());
    EXPECT_EQ(make_shortcut(link, target), (Outcome{true, ""}));
    const std::string bytes = test::read_file(link);
    // With no working folder in the options, the target's own folder takes its place.
    EXPECT_TRUE(holds(bytes, utf8_of(target.parent_path())));
    if (!test::WINDOWS_BUILD) {
        EXPECT_TRUE(holds(bytes, "Path=" + utf8_of(target.parent_path()) + "\n"));
        EXPECT_FALSE(holds(bytes, "Icon="));
        EXPECT_FALSE(holds(bytes, "Comment="));
    }
}

TEST_F(Registration, DesktopEntryEscapesWhatItsFormatReserves) {
    VTL_LINUX_ONLY("desktop entries are the Linux form of a shortcut");
    const fs::path target = temp / "100% $HOME \"odd\"/back\\slash/Vantorel";
    test::write_file(target, "launcher");
    const fs::path link = shortcut_path(make_menu());
    ShortcutOptions options;
    options.description = "Line one\nline two";
    ASSERT_TRUE(make_shortcut(link, target, options).ok);
    const std::string bytes = test::read_file(link);
    // Inside the quotes '"', '$' and '\' take a backslash, "%" is doubled, and then every backslash of
    // the value is doubled once more by the format's string escapes.
    const std::string quoted =
        utf8_of(temp.path()) + "/100%% \\\\$HOME \\\\\"odd\\\\\"/back\\\\\\\\slash/Vantorel";
    // For the folder back\slash the one backslash becomes two by the quoting and four by the
    // string escapes, while "$" takes one that becomes two. With no arguments the closing quote
    // ends the line.
    EXPECT_TRUE(holds(bytes, "Exec=\"" + quoted + "\"\n")) << bytes;
    // The line break is written as a backslash and an n; a real one would end the value and start
    // a line the format cannot read.
    EXPECT_TRUE(holds(bytes, "Comment=Line one\\nline two\n")) << bytes;
}

TEST_F(Registration, ShortcutThatCannotBeWrittenSaysWhy) {
    const fs::path target = temp / "Vantorel.exe";
    test::write_file(target, "launcher");
    struct Case {
        const char* name;
        fs::path link;
    };
    fs::create_directories(temp / "in the way/Vantorel.lnk");
    const Case cases[] = {{"missing folder", temp / "no such folder/Vantorel.lnk"},
                          {"folder in the way", temp / "in the way/Vantorel.lnk"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = make_shortcut(c.link, target);
        EXPECT_FALSE(outcome.ok);
        EXPECT_FALSE(outcome.text.empty());
    }
    // make_shortcut does not create the folder it writes into. The menu folder of a fresh Linux
    // user comes from shortcuts(), as ShortcutsReportsStartMenuThenDesktop shows.
    EXPECT_FALSE(fs::exists(temp / "no such folder"));
}

TEST_F(Registration, DesktopIsTheConfiguredFolderElseHomeDesktopElseNone) {
    // The shell's desktop of Windows is a known folder of the prefix: ShellFolders.* look it up.
    VTL_LINUX_ONLY("the desktop the XDG user-dirs settings name");
    EXPECT_EQ(desktop_dir(), fs::path());  // Nothing configured, no Desktop in the home folder.

    fs::create_directories(home / "Desktop");
    EXPECT_EQ(desktop_dir(), home / "Desktop");

    configure_desktop(temp / "OneDrive/Desktop");  // Named but missing: the home folder's still serves.
    EXPECT_EQ(desktop_dir(), home / "Desktop");

    fs::create_directories(temp / "OneDrive/Desktop");
    EXPECT_EQ(desktop_dir(), temp / "OneDrive/Desktop");

    // The settings still name the OneDrive folder, but with both folders gone the answer is an
    // empty path and not a folder that is missing.
    fs::remove_all(temp / "OneDrive");
    fs::remove(home / "Desktop");
    EXPECT_EQ(desktop_dir(), fs::path());
}

TEST_F(Registration, ConfiguredHomeFolderIsNoDesktop) {
    VTL_LINUX_ONLY("the user-dirs settings mean 'no desktop' by naming the home folder");
    // The fixture has made this folder, so the empty answer comes from the rule about home and not
    // from a missing folder.
    configure_desktop(home);
    EXPECT_EQ(desktop_dir(), fs::path());
}

TEST_F(Registration, ShortcutsReportsStartMenuThenDesktop) {
    const fs::path root = temp / "Games/Vantorel";
    const fs::path exe = root / "Vantorel.exe";
    test::write_file(exe, "launcher");
    const fs::path menu = make_menu();

    // The result has two reports, menu first: a missing desktop gives an empty path and a reason
    // and does not hold back the menu's shortcut. The icon file was not written here, and that
    // does not count as a failure.
    const auto only_menu = shortcuts(root, exe, root / "vantorel.ico", folders());
    ASSERT_EQ(only_menu.size(), 2u);
    EXPECT_EQ(only_menu[0], (ShortcutReport{"Start Menu", shortcut_path(menu), true, ""}));
    EXPECT_EQ(only_menu[1], (ShortcutReport{"Desktop", {}, false, "folder not found"}));
    EXPECT_TRUE(holds(test::read_file(shortcut_path(menu)), PLAY_DESCRIPTION));

    fs::create_directories(home / "Desktop");
    // One of these trees holds the menu, depending on the platform. Taking both away leaves no
    // menu folder on either, and remove_all accepts a tree that does not exist.
    fs::remove_all(temp.roaming());
    fs::remove_all(temp.share());
    const auto fresh_user = shortcuts(root, exe, root / "vantorel.ico", folders());
    ASSERT_EQ(fresh_user.size(), 2u);
    // A fresh Linux user has no applications folder until a program makes it; the Start Menu of
    // Windows is the system's own and is never made.
    if (test::WINDOWS_BUILD)
        EXPECT_EQ(fresh_user[0], (ShortcutReport{"Start Menu", {}, false, "folder not found"}));
    else
        EXPECT_EQ(fresh_user[0], (ShortcutReport{"Start Menu", shortcut_path(menu), true, ""}));
    EXPECT_EQ(fresh_user[1], (ShortcutReport{"Desktop", shortcut_path(home / "Desktop"), true, ""}));
}

TEST_F(Registration, AnInstallPutsTheLauncherInTheMenuOfAFreshLinuxUser) {
    if (test::WINDOWS_BUILD) GTEST_SKIP() << "Linux behaviour: the XDG applications folder";
    const fs::path root = temp / "Games/Vantorel";
    test::write_file(root / "Wow.exe", "game");
    test::write_file(temp / "bin/vantorel", "launcher");
    // The user's own folders as the launcher looks them up, which the environment points at the test's.
    const Outcome settled =
        settle_launcher({temp / "bin/vantorel", temp / "bin", root, "1.1.3", 10, false, shortcut_folders()});
    EXPECT_TRUE(settled.ok) << settled.text;
    // The launcher was given as bin/vantorel, yet the menu entry names Vantorel.exe, the copy that
    // settling places in the game folder. The applications folder was not made by this test, so
    // finding the file also shows that it was created on the way.
    EXPECT_TRUE(holds(test::read_file(shortcut_path(temp.share() / "applications")), "Vantorel.exe"));
}

TEST_F(Registration, AGameFolderOutsideAsciiGetsTheLaunchersCopyShortcutAndUninstallEntry) {
    // "Jürgen/Игры/Vantorel": a player's name and a folder name in another script.
    const fs::path root =
        temp.path() / path_from_utf8("J\xc3\xbcrgen/\xd0\x98\xd0\xb3\xd1\x80\xd1\x8b/Vantorel");
    test::write_file(root / "Wow.exe", "game");
    test::write_file(temp / "bin/vantorel", "launcher");
    // The icon lies in brand beside the given launcher and is expected in the same place beside
    // the copy; the uninstall entry must then point to that copy of the icon.
    test::write_file(temp / "bin/brand/vantorel.ico", "icon");
    const fs::path menu = make_menu();
    const Outcome settled =
        settle_launcher({temp / "bin/vantorel", temp / "bin", root, "1.1.3", 10, false, folders()});
    EXPECT_TRUE(settled.ok) << settled.text;
    const fs::path copy = root / "Vantorel.exe";
    EXPECT_EQ(test::read_file(copy), "launcher");
    EXPECT_EQ(test::read_file(root / "brand/vantorel.ico"), "icon");
    EXPECT_TRUE(holds(test::read_file(shortcut_path(menu)), "Vantorel.exe"));
    EXPECT_EQ(platform::read_user_string(UNINSTALL_KEY, "InstallLocation"), utf8_of(root));
    EXPECT_EQ(platform::read_user_string(UNINSTALL_KEY, "UninstallString"),
              "\"" + utf8_of(copy) + "\" --uninstall");
    EXPECT_EQ(platform::read_user_string(UNINSTALL_KEY, "DisplayIcon"),
              utf8_of(root / "brand" / "vantorel.ico"));
}

TEST_F(Registration, StartMenuIsNeverCreated) {
    // The Programs folder of Windows is a known folder of the prefix: ShellFolders.* look it up.
    VTL_LINUX_ONLY("the applications folder the XDG variables name");
    const fs::path menu = start_menu_dir();
    EXPECT_EQ(menu, temp.share() / "applications");
    EXPECT_FALSE(fs::exists(menu));
    EXPECT_EQ(shortcut_folders(), (ShortcutFolders{menu, {}}));  // No desktop in the home folder yet.
}

TEST_F(Registration, RemoveShortcutsDeletesOnlyTheLaunchersFiles) {
    const fs::path menu = make_menu();
    fs::create_directories(home / "Desktop");
    const fs::path exe = temp / "Vantorel.exe";
    test::write_file(exe, "launcher");
    ASSERT_TRUE(make_shortcut(shortcut_path(menu), exe).ok);
    ASSERT_TRUE(make_shortcut(shortcut_path(home / "Desktop"), exe).ok);
    // A player's own file beside the shortcut: the removal must take the shortcut and leave this
    // file, and so the desktop folder, alone.
    test::write_file(home / "Desktop/notes.txt", "keep");
    remove_shortcuts(folders());
    EXPECT_FALSE(fs::exists(shortcut_path(menu)));
    EXPECT_FALSE(fs::exists(shortcut_path(home / "Desktop")));
    EXPECT_TRUE(fs::exists(home / "Desktop/notes.txt"));
    EXPECT_NO_THROW(remove_shortcuts(folders()));  // Nothing left to remove.
}

TEST_F(Registration, GrantGivesTheUsersGroupInheritedModifyRights) {
    // The group is given by its SID with a "*" in front, as icacls expects, because its name
    // differs between Windows languages. (OI)(CI) pass the right on to the files and folders
    // inside, and M is modify. The path is an argument of its own and carries no quotes here.
    const std::vector<std::string> expected = {utf8_of(temp / "Games"), "/grant", "*S-1-5-32-545:(OI)(CI)M",
                                               "/C", "/Q"};
    EXPECT_EQ(detail::grant_args(temp / "Games"), expected);
}

TEST_F(Registration, GrantOnLinuxIsASuccessThatSaysNothingWasNeeded) {
    VTL_LINUX_ONLY("Linux has no access-control lists to edit");
    fs::create_directories(temp / "Games");
    const auto before = fs::status(temp / "Games").permissions();
    const Outcome outcome = grant_users_write(temp / "Games");
    EXPECT_TRUE(outcome.ok);
    EXPECT_NE(outcome.text.find("left as they are"), std::string::npos) << outcome.text;
    EXPECT_EQ(fs::status(temp / "Games").permissions(), before);
}

TEST_F(Registration, GrantOnWindowsRunsIcacls) {
    if (!test::WINDOWS_BUILD) GTEST_SKIP() << "Windows behaviour: icacls";
    fs::create_directories(temp / "Games/Data");
    const Outcome granted = grant_users_write(temp / "Games");
    EXPECT_TRUE(granted.ok) << granted.text;
    // The check of a working grant above runs under Wine as well; the missing folder needs the
    // real icacls to answer with an error.
    VTL_SKIP_UNDER_WINE("icacls is a stub that answers success for any folder");
    const Outcome missing = grant_users_write(temp / "no such folder");
    EXPECT_FALSE(missing.ok);
    EXPECT_FALSE(missing.text.empty());
    EXPECT_LE(missing.text.size(), GRANT_TEXT_LIMIT);
}

// Needs no fixture: grant_text works on the two captured texts alone, taking the trimmed error
// text, or the output when the error is blank.
TEST(GrantText, PrefersErrorsTrimsAndCutsAtTwoHundredCharacters) {
    const std::string long_ascii(300, 'x');
    std::string long_utf8;
    for (int i = 0; i < 150; ++i) long_utf8 += "\xC3\xA9";  // 150 times U+00E9, two bytes each.
    // This makes 250 characters in 400 bytes. The cut at 200 characters keeps the 150 two-byte
    // letters, which are 300 bytes, and 50 of the y, so 350 bytes; counting bytes would have
    // stopped after 100 letters.
    long_utf8 += std::string(100, 'y');
    struct Case {
        const char* name;
        std::string out, err, expected;
    };
    // In the last case the bytes E8 and E9 are no valid UTF-8 where they stand. Each is replaced
    // by U+FFFD, the three bytes EF BF BD, and the rest of the text is kept.
    const Case cases[] = {
        {"error first", "processed 3 files\r\n", "  access denied\r\n", "access denied"},
        {"blank error", " Successfully processed 3 files.\r\n", " \r\n\t", "Successfully processed 3 files."},
        {"nothing", "", "", ""},
        {"ascii cut", long_ascii, "", std::string(200, 'x')},
        {"cut counts characters", "", long_utf8, long_utf8.substr(0, 300) + std::string(50, 'y')},
        {"not UTF-8", "acc\xE8s refus\xE9", "", "acc\xEF\xBF\xBDs refus\xEF\xBF\xBD"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detail::grant_text(c.out, c.err), c.expected);
    }
}

}  // namespace
}  // namespace vtl::core::machine
