/*
 * Checks how a chosen install folder is judged and how the result is put into sentences for the
 * player. The Windows rules run on any system: a table of drives, folders and files is turned into
 * a Machine of callbacks, which validate_target and roomiest_drive question instead of a real
 * disk. The later tests leave that argument out and work on real temporary folders, a small
 * mounted disk, or as an unprivileged user, and some skip themselves where the system cannot offer
 * that. Problem sentences are mostly compared word for word, so a change of wording has to be made
 * here too.
 */
#include "core/machine/target.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <map>
#include <set>
#include <system_error>

#include "base/text.h"
#include "core/machine/winpath.h"
#include "platform/volumes.h"
#include "support/other_user.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"
#include "support/wine.h"

namespace vtl::core::machine {
namespace {

namespace fs = std::filesystem;

// Decimal gigabytes, the unit the sentences are written in: 40 * GB reads "40.0 GB", whereas 40
// times 2^30 would read "42.9 GB".
constexpr std::uint64_t GB = 1'000'000'000;

// A Windows machine described by a table: drives with their free space, folders with content, files,
// and folders only an administrator may write.
struct WindowsTable {
    std::map<char, std::uint64_t> drives;
    std::vector<std::string> full_folders;
    std::vector<std::string> files;
    std::vector<std::string> protected_folders;
    // Checked ahead of protected_folders in the writable callback, so a full drive refuses a write
    // in any of its folders.
    std::vector<char> full_drives;  // take no more files (full, or the user's quota used up)
    bool admin = false;

    // The callbacks capture this and read the table at the time of the call. The table must
    // therefore outlive the Machine, and a later change to the table shows through a Machine made
    // earlier.
    Machine machine() const {
        Machine m;
        m.drive_letters = true;
        // The map has upper-case keys and the letter is looked up as it comes, so the "q:/games"
        // and "e:\games\wow\" cases also need the letter to have been raised before it gets here.
        m.root_exists = [this](const std::string& root) { return drives.count(root[0]) > 0; };
        // Answers with the file and not with the path asked about, so both E:\notes.txt and
        // E:\notes.txt\WoW lead to a sentence about E:\notes.txt.
        m.file_in_the_way = [this](const std::string& path) -> std::optional<std::string> {
            for (const std::string& file : files)
                if (same_windows_path(path, file) || windows_path_inside(path, file)) return file;
            return std::nullopt;
        };
        // Only the listed folder itself counts as having content. A parent such as E:\Games
        // answers false here although E:\Games\WoW lies below it.
        m.has_entries = [this](const std::string& path) {
            for (const std::string& folder : full_folders)
                if (same_windows_path(path, folder)) return true;
            return false;
        };
        // Throws std::out_of_range for a drive that is not in the table. The missing-drive cases
        // thus also prove that the drive is checked before its space is asked for.
        m.free_space = [this](const std::string& path) { return drives.at((*windows_drive(path))[0]); };
        // Says Denied for a drive that is not full even where writing would succeed, so the answer
        // carries meaning only after writable has said no. It then tells a lack of space from a
        // lack of rights.
        m.write_access = [this](const std::string& path) {
            const char drive = (*windows_drive(path))[0];
            return std::count(full_drives.begin(), full_drives.end(), drive) ? WriteAccess::Full
                                                                             : WriteAccess::Denied;
        };
        m.writable = [this](const std::string& path) {
            if (std::count(full_drives.begin(), full_drives.end(), (*windows_drive(path))[0])) return false;
            for (const std::string& folder : protected_folders)
                if (same_windows_path(path, folder) || windows_path_inside(path, folder)) return false;
            return true;
        };
        m.is_admin = [this] { return admin; };
        return m;
    }
};

// The shortfall never reads as nothing, and the two figures never read alike.
TEST(SpaceText, ShowsAsManyDecimalsAsTheShortfallNeeds) {
    // One decimal is the normal form. 39'800'000'000 against 39'780'000'000 would read 39.8 twice
    // and 0.0 short, so two decimals are used. A shortfall of 400,000 bytes is 0.0004 GB, which
    // three decimals still show as nothing, so it is given in bytes.
    struct Case {
        std::uint64_t need, free;
        const char* text;
    };
    const Case cases[] = {
        {40'000'000'000, 10'000'000'000, "40.0 GB needed, 10.0 GB free (30.0 GB short)"},
        {39'800'000'000, 39'780'000'000, "39.80 GB needed, 39.78 GB free (0.02 GB short)"},
        {39'780'400'000, 39'780'000'000, "39.780 GB needed, 39.780 GB free (400,000 bytes short)"},
        {39'781'000'000, 39'780'000'000, "39.781 GB needed, 39.780 GB free (0.001 GB short)"},
        {100'000'000, 0, "0.1 GB needed, 0.0 GB free (0.1 GB short)"},
    };
    for (const Case& c : cases) EXPECT_EQ(detail::space_text(c.need, c.free), c.text) << c.need;
}

// Walks validate_target through its answers in one table: cleaning of the text, the form of the
// path, the drive, a file in the way, space, and rights. Space and rights are reported together,
// while a path that fails an earlier check gets that one sentence and a free figure of 0.
TEST(Target, WindowsRulesGiveTheirProblemSentences) {
    const std::uint64_t need = 40 * GB;
    WindowsTable table;
    // The sizes decide the suggestion for a need of 40 GB. A: has the most room but floppy letters
    // are passed over, E: with 43 GB exceeds the need but not the margin, and F: with 44 GB
    // qualifies. D: holds 39.78 GB, which prints as 39.8 and 0.2 short.
    table.drives = {{'A', 900 * GB}, {'C', 10 * GB}, {'D', 39'780'000'000}, {'E', 43 * GB}, {'F', 44 * GB}};
    table.full_folders = {"E:\\Games\\WoW"};
    table.files = {"E:\\notes.txt"};
    table.protected_folders = {"C:\\Program Files"};
    const Machine windows = table.machine();

    struct Case {
        const char* name;
        // No value means that no folder was given at all. It must end in the same sentence as text
        // that is empty once blanks and quotes are stripped.
        std::optional<std::string_view> path;
        // Only surrounding blanks and quotes are removed. Slashes, letter case and a trailing
        // backslash stay as typed, as "e:\games\wow\" shows.
        std::string cleaned;
        std::vector<std::string> problems;
        std::uint64_t free = 0;
        bool existing = false;
        bool needs_admin = false;
        // Expected only in the two cases that are short of space. Other failures carry no
        // suggestion, even though F: would have room.
        std::optional<std::string> suggestion;
    };
    const std::string not_full = "That is not a full path (it should look like C:\\Program Files\\Vantorel).";
    const auto none = std::nullopt;
    const std::string file_problem = "E:\\notes.txt is a file, not a folder. Choose a folder to install to.";
    const Case cases[] = {
        {"absent", none, "", {"Choose a folder to install to."}, 0, false, false, none},
        {"blanks and quotes only", "  \"\"  ", "", {"Choose a folder to install to."}, 0, false, false, none},
        {"quoted with blanks", "  \"E:\\Vantorel\" ", "E:\\Vantorel", {}, 43 * GB, false, false, none},
        {"relative", "Games", "Games", {not_full}, 0, false, false, none},
        {"network",
         "\\\\server\\share\\Vantorel",
         "\\\\server\\share\\Vantorel",
         {not_full},
         0,
         false,
         false,
         none},
        {"drive-relative", "E:Vantorel", "E:Vantorel", {not_full}, 0, false, false, none},
        {"too short", "E:", "E:", {not_full}, 0, false, false, none},
        {"missing drive", "Q:\\Games", "Q:\\Games", {"Drive Q:\\ does not exist."}, 0, false, false, none},
        {"missing drive in lower case",
         "q:/games",
         "q:/games",
         {"Drive Q:\\ does not exist."},
         0,
         false,
         false,
         none},
        {"file", "E:\\notes.txt", "E:\\notes.txt", {file_problem}, 0, false, false, none},
        {"below a file", "E:\\notes.txt\\WoW", "E:\\notes.txt\\WoW", {file_problem}, 0, false, false, none},
        {"existing folder with content",
         "e:\\games\\wow\\",
         "e:\\games\\wow\\",
         {},
         43 * GB,
         true,
         false,
         none},
        {"short of space",
         "D:\\Vantorel",
         "D:\\Vantorel",
         {"Not enough space on D:\\ - 40.0 GB needed, 39.8 GB free (0.2 GB short)."},
         39'780'000'000,
         false,
         false,
         "F:\\Vantorel"},
        {"space and rights",
         "C:\\Program Files\\Vantorel",
         "C:\\Program Files\\Vantorel",
         {"Not enough space on C:\\ - 40.0 GB needed, 10.0 GB free (30.0 GB short).",
          "Administrator permission is needed to write to C:\\Program Files\\Vantorel."},
         10 * GB,
         false,
         true,
         "F:\\Vantorel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Validation v = validate_target(c.path, need, windows);
        EXPECT_EQ(v.path, c.cleaned);
        EXPECT_EQ(v.need, need);
        EXPECT_EQ(v.problems, c.problems);
        // A result is ok exactly when it has no problems, so a new problem sentence also blocks
        // the install.
        EXPECT_EQ(v.ok, c.problems.empty());
        EXPECT_EQ(v.free, c.free);
        EXPECT_EQ(v.existing, c.existing);
        EXPECT_EQ(v.needs_admin, c.needs_admin);
        EXPECT_EQ(v.suggestion, c.suggestion);
    }
}

// The comparison with the free space is inclusive: 5 GB needed and 5 GB free passes, one byte more
// fails. That one byte is also the smallest shortfall the text must show, in the singular, beside
// figures that agree to three decimals. The 7 GB on D: clear the margin, so D: is suggested.
TEST(Target, ExactlyTheNeededSpaceIsEnough) {
    WindowsTable table;
    table.drives = {{'C', 5 * GB}, {'D', 7 * GB}};
    const Machine windows = table.machine();
    EXPECT_TRUE(validate_target("C:\\WoW", 5 * GB, windows).ok);
    const Validation short_by_one = validate_target("C:\\WoW", 5 * GB + 1, windows);
    EXPECT_EQ(short_by_one.problems,
              std::vector<std::string>{
                  "Not enough space on C:\\ - 5.000 GB needed, 5.000 GB free (1 byte short)."});
    EXPECT_EQ(short_by_one.suggestion, "D:\\Vantorel");
}

// Both cases fail the write with WriteAccess::Full, so neither may ask for an administrator. With
// 0 bytes free the figures explain the failure. With 100 GB free against a need of 40 GB they
// would contradict it, so the sentence speaks of a used-up share and gives no free figure.
TEST(Target, AFullDiskIsSaidAsSuchAndNeverAsMissingRights) {
    struct Case {
        const char* name;
        std::uint64_t free;
        std::string problem;
    };
    const Case cases[] = {
        {"full", 0,
         "Not enough space on C:\\ - the disk is full: 40.0 GB needed, 0.0 GB free (40.0 GB short). Free "
         "some "
         "space there, or choose a folder on another drive."},
        {"quota used up", 100 * GB,
         "The disk C:\\ takes no more files from you (it is full, or your share of it is used up) - 40.0 GB "
         "more is needed. Free some space there, or choose a folder on another drive."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowsTable table;
        // C: is the only drive, so there is no other one to move to, and the sentences give
        // general advice instead of a letter.
        table.drives = {{'C', c.free}};
        table.full_drives = {'C'};
        const Validation v = validate_target("C:\\Games\\Vantorel", 40 * GB, table.machine());
        EXPECT_FALSE(v.needs_admin);
        EXPECT_EQ(v.problems, std::vector<std::string>{c.problem});
    }
}

// The same rule on a real file system: a 1 MiB disk is mounted and filled, so the write probe
// fails for lack of space and not for lack of rights. Where such a disk cannot be mounted, the
// test is skipped with the reason.
TEST(Target, AFullFileSystemIsFullNotProtected) {
    std::string why;
    const auto disk = test::SmallDisk::mount(1024 * 1024, why);
    if (!disk) GTEST_SKIP() << why;
    disk->fill();
    const std::string folder = utf8_of(disk->root() / "Vantorel");
    EXPECT_EQ(write_access(disk->root()), WriteAccess::Full);
    // Without a Machine argument the real one is asked. The 10 MiB needed are more than the whole
    // disk holds, so the space check fails whatever the file system keeps for itself.
    const Validation v = validate_target(folder, 10 * 1024 * 1024);
    EXPECT_FALSE(v.needs_admin);
    // An assertion that ends the test, because the lines below read problems[0].
    ASSERT_EQ(v.problems.size(), 1u);
    EXPECT_NE(v.problems[0].find("the disk is full"), std::string::npos) << v.problems[0];
    EXPECT_EQ(v.problems[0].find("Administrator"), std::string::npos) << v.problems[0];
    EXPECT_FALSE(fs::exists(disk->root() / std::string(PROBE_FILE)));  // The probe leaves nothing.
}

// needs_admin describes the folder and problems describe what stops this user. For an
// administrator the flag stays true, so the caller still learns that the folder is protected, but
// no sentence is added and the result is ok.
TEST(Target, AdministratorNeedsNoPermissionSentence) {
    WindowsTable table;
    table.drives = {{'C', 100 * GB}};
    table.protected_folders = {"C:\\Program Files"};
    table.admin = true;
    const Validation v = validate_target("C:\\Program Files\\Vantorel", 40 * GB, table.machine());
    EXPECT_TRUE(v.needs_admin);
    EXPECT_TRUE(v.ok);
    EXPECT_TRUE(v.problems.empty());
}

TEST(Target, RoomiestDriveNeedsItsMarginAndPrefersTheEarlierLetter) {
    struct Case {
        const char* name;
        // A std::map sorts its keys, so writing E before D in the tie case does not change the
        // order in which the table holds them.
        std::map<char, std::uint64_t> drives;
        std::optional<std::string> root;
        std::uint64_t free;
    };
    const Case cases[] = {
        {"more than the need but under the margin", {{'D', 107 * GB}}, std::nullopt, 0},
        {"exactly the margin", {{'D', 108 * GB}}, "D:\\", 108 * GB},
        {"most free wins", {{'C', 200 * GB}, {'D', 300 * GB}, {'E', 250 * GB}}, "D:\\", 300 * GB},
        {"tie goes to the earlier letter", {{'E', 300 * GB}, {'D', 300 * GB}}, "D:\\", 300 * GB},
        {"floppy letters never count", {{'A', 900 * GB}, {'B', 900 * GB}}, std::nullopt, 0},
        {"Z counts", {{'Z', 150 * GB}}, "Z:\\", 150 * GB},
        {"no drives", {}, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowsTable table;
        table.drives = c.drives;
        // With no qualifying drive the root is empty and the free figure is 0, not the size of the
        // best drive that was refused.
        const auto [root, free] = roomiest_drive(100 * GB, table.machine());
        EXPECT_EQ(root, c.root);
        EXPECT_EQ(free, c.free);
    }
}

// Figures are rounded to the nearest tenth, not cut off: 1'049'999'999 gives 1.0 and 1'050'000'001
// gives 1.1. One binary gigabyte, 1'073'741'824 bytes, reads 1.1 because the unit is decimal.
// Large values stay in GB, without a thousands separator.
TEST(Target, GigabytesAreDecimalWithOneDecimal) {
    struct Case {
        std::uint64_t bytes;
        const char* text;
    };
    const Case cases[] = {{39'780'000'000, "39.8 GB"}, {0, "0.0 GB"},
                          {1'049'999'999, "1.0 GB"},   {1'050'000'001, "1.1 GB"},
                          {1'073'741'824, "1.1 GB"},   {999'999'999'999, "1000.0 GB"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(detail::gb(c.bytes), c.text);
    }
}

// ---- This machine (Linux rules) ----

TEST(Target, LinuxFolderIsCheckedOnItsRealVolume) {
    test::TempDir temp;
    const std::string folder = utf8_of(temp / "game");
    // The folder does not exist yet, which is no problem: the space comes from the volume it would
    // be created on. One byte is needed so that the result does not depend on how full the test
    // machine is.
    const Validation empty_target = validate_target("  \"" + folder + "\"  ", 1);
    EXPECT_EQ(empty_target.path, folder);
    EXPECT_TRUE(empty_target.ok) << (empty_target.problems.empty() ? "" : empty_target.problems[0]);
    EXPECT_FALSE(empty_target.existing);
    EXPECT_GT(empty_target.free, 0u);

    // One file inside is enough to turn existing to true for the same path.
    test::write_file(temp / "game/Wow.exe", "MZ");
    EXPECT_TRUE(validate_target(folder, 1).existing);
}

// Text that is a full path on Windows is refused here, and "~" is not expanded to a home folder. A
// path below a file names the file itself, since that is what stands in the way.
TEST(Target, LinuxPathsThatAreNotFullOrNotFolders) {
    VTL_LINUX_ONLY("Linux paths");
    test::TempDir temp;
    test::write_file(temp / "notes.txt", "x");
    const std::string not_full = "That is not a full path (it should look like /opt/Vantorel).";
    const std::string file = utf8_of(temp / "notes.txt");
    struct Case {
        const char* name;
        std::string path;
        std::string problem;
    };
    const Case cases[] = {
        {"relative", "games/wow", not_full},
        {"home shorthand", "~/Games", not_full},
        {"network", "\\\\server\\share", not_full},
        {"Windows drive", "C:\\Games", not_full},
        {"file", file, file + " is a file, not a folder. Choose a folder to install to."},
        {"below a file", file + "/sub", file + " is a file, not a folder. Choose a folder to install to."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Validation v = validate_target(c.path, 1);
        EXPECT_EQ(v.problems, std::vector<std::string>{c.problem});
        EXPECT_FALSE(v.ok);
    }
}

TEST(Target, LinuxShortSpaceNamesTheMountPoint) {
    test::TempDir temp;
    // More than a real disk offers, yet it fits in a signed 64-bit number as well. Divided by 10^9
    // it gives the 4000000000.0 GB expected below.
    const std::uint64_t huge = 4'000'000'000'000'000'000ULL;
    const Validation v = validate_target(temp.path().string(), huge);
    ASSERT_EQ(v.problems.size(), 1u);
    const std::string volume = utf8_of(platform::volume_root(temp.path()));
    // rfind with position 0 tests for a prefix. The rest of the sentence holds this machine's free
    // space and cannot be foreseen.
    EXPECT_EQ(v.problems[0].rfind("Not enough space on " + volume + " - 4000000000.0 GB needed, ", 0), 0u)
        << v.problems[0];
    EXPECT_FALSE(v.suggestion);
}

TEST(Target, LinuxFolderOnlyAdministratorsMayWrite) {
    if (!test::can_switch_user()) GTEST_SKIP() << "needs root to act as an unprivileged user";
    test::TempDir temp;
    // Lets other users pass through the temporary folder, so that the refusal comes from the
    // locked folder and not from its parent.
    fs::permissions(temp.path(), fs::perms::others_exec, fs::perm_options::add);
    fs::create_directories(temp / "locked");
    const std::string locked = utf8_of(temp / "locked/Vantorel");
    // The checks inside the lambda are folded into one number, 0 for right, and the expectation on
    // it stands outside.
    const int code = test::run_as_nobody([&] {
        const Validation v = validate_target(locked, 1);
        const bool right =
            v.needs_admin && !v.ok &&
            v.problems ==
                std::vector<std::string>{"Administrator permission is needed to write to " + locked + "."};
        return right ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(validate_target(locked, 1).ok);  // Root is the administrator here.
}

// Root opens every folder, so the folders are looked at by a user whom permissions bind.
TEST(Target, AFolderThatCannotBeOpenedIsNamedInASentence) {
    if (!test::can_switch_user()) GTEST_SKIP() << "needs root, to act as a user whom permissions bind";
    test::TempDir temp;
    test::let_others_through(temp.path());
    const fs::path locked = temp / "locked";
    test::write_file(locked / "notes.txt", "the owner's");
    // Replaces the permissions so that only the owner may enter or list. The content written
    // before stays in place.
    fs::permissions(locked, fs::perms::owner_all, fs::perm_options::replace);
    const std::string sentence = utf8_of(locked) +
                                 " cannot be opened with your account, so Vantorel cannot see what is in it. "
                                 "Choose another folder to install to.";
    // The folder itself, a child and a deeper path. Each must yield the sentence about the locked
    // folder, because nothing below it can be looked at.
    const std::string chosen[] = {utf8_of(locked), utf8_of(locked / "Games"), utf8_of(locked / "a/b")};
    for (const std::string& path : chosen) {
        SCOPED_TRACE(path);
        // Status and problems are joined into one text, so the comparison also fails if a second
        // sentence, such as the one about permission, is added.
        const std::optional<std::string> answer = test::answer_as_nobody([&] {
            const Validation v = validate_target(path, 1);
            std::string text = v.ok ? "ok" : "not ok";
            for (const std::string& problem : v.problems) text += "\n" + problem;
            return text;
        });
        EXPECT_EQ(answer, "not ok\n" + sentence);
    }
    EXPECT_TRUE(validate_target(utf8_of(locked / "Games"), 1).ok);  // Root may open it.
}

TEST(Target, AFolderThatCannotBeListedIsNamedInASentence) {
    WindowsTable table;
    table.drives = {{'C', 100 * GB}};
    Machine windows = table.machine();
    // Stands in for a folder that exists but fails while being listed. The exception must end as a
    // problem sentence and not leave validate_target.
    windows.has_entries = [](const std::string&) -> bool {
        throw std::system_error(std::make_error_code(std::errc::io_error), "listing");
    };
    const Validation v = validate_target("C:\\Games", 1, windows);
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(v.problems, std::vector<std::string>{"C:\\Games cannot be read, so Vantorel cannot see what is "
                                                   "in it. Choose another folder to install to."});
}

// Neither path exists, so the space must come from a folder further up. Going up from
// "relative/path" ends at an empty path and not at a root, which is why the relative form has its
// own check.
TEST(Target, FreeSpaceClimbsToAnExistingFolder) {
    test::TempDir temp;
    EXPECT_GT(free_space(temp / "not/yet/there"), 0u);
    EXPECT_GT(free_space("relative/path"), 0u);
}

}  // namespace
}  // namespace vtl::core::machine
