/*
 * Checks windows_drive, same_windows_path and windows_path_inside, which judge Windows paths as
 * text. Each test runs a table of cases through one loop, and SCOPED_TRACE puts the case's paths
 * into a failure message. No test creates a folder.
 */
#include "core/machine/winpath.h"

#include <gtest/gtest.h>

namespace vtl::core::machine {
namespace {

TEST(WinPath, DriveRootOfFullDrivePathsOnly) {
    struct Case {
        const char* path;
        std::optional<std::string> drive;
    };
    // A drive needs a letter, a colon and a separator together at the start. C:Games is relative
    // to the current folder of drive C and so gives none. The result is in capitals with a
    // backslash: d:/Games gives D:\.
    const Case cases[] = {{"C:\\Program Files\\Vantorel", "C:\\"},
                          {"d:/Games", "D:\\"},
                          {"q:\\", "Q:\\"},
                          {"C:Games", std::nullopt},
                          {"C:", std::nullopt},
                          {"Games", std::nullopt},
                          {"\\\\server\\share\\x", std::nullopt},
                          {"\\Games", std::nullopt},
                          {"1:\\Games", std::nullopt},
                          {"", std::nullopt},
                          {"/home/player", std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(windows_drive(c.path), c.drive);
    }
}

TEST(WinPath, ComparesTheWayWindowsDoes) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // Case, slash direction, doubled or trailing separators and dot steps do not count: in
    // C:\Games\.\x\..\WoW the dot goes, then x with the step up, leaving C:\Games\WoW. A step up
    // from the drive root stays there. Two empty texts are not the same path.
    const Case cases[] = {{"C:\\Games\\WoW", "c:/games/wow", true},
                          {"C:\\Games\\WoW\\", "C:\\Games\\WoW", true},
                          {"C:\\Games\\.\\x\\..\\WoW", "C:\\Games\\WoW", true},
                          {"C:\\..\\Games", "C:\\Games", true},
                          {"C:\\Games\\\\WoW", "C:\\Games\\WoW", true},
                          {"\\\\Server\\Share\\WoW", "\\\\server\\share\\wow\\", true},
                          {"C:\\", "c:/", true},
                          {"C:\\Games\\WoW", "D:\\Games\\WoW", false},
                          {"C:\\Games\\WoW", "C:\\Games\\WoW2", false},
                          {"", "", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " | " + c.b);
        EXPECT_EQ(same_windows_path(c.a, c.b), c.same);
    }
}

TEST(WinPath, InsideMeansStrictlyBelow) {
    struct Case {
        const char* path;
        const char* folder;
        bool inside;
    };
    // A shared beginning must end at a name boundary, so AccountX is not below Account. Steps up
    // are resolved first: Account\..\..\x.txt comes down to C:\WoW\x.txt.
    const Case cases[] = {{"C:\\WoW\\WTF\\Account\\A\\AddOns.txt", "c:/wow/wtf/account", true},
                          {"C:\\WoW\\WTF\\Account", "C:\\WoW\\WTF\\Account", false},
                          {"C:\\WoW\\WTF\\AccountX\\AddOns.txt", "C:\\WoW\\WTF\\Account", false},
                          {"C:\\WoW\\WTF\\Account\\..\\..\\x.txt", "C:\\WoW\\WTF\\Account", false},
                          {"D:\\WoW\\WTF\\Account\\A", "C:\\WoW\\WTF\\Account", false},
                          {"C:\\anything", "C:\\", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " in " + c.folder);
        EXPECT_EQ(windows_path_inside(c.path, c.folder), c.inside);
    }
}

}  // namespace
}  // namespace vtl::core::machine
