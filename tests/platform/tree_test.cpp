/*
 * Runs the deletion and renaming of folder trees against real files in a temporary folder. Most
 * removal tests put a file in "outside", beside the tree, lead a link or a mount to it from
 * within, and read it back afterwards to show that the walk did not pass through. The removing
 * functions answer true when nothing is left at the path, which includes a path that was never
 * there, and false when something stays. Renaming reports its refusals as system errors instead.
 */
#include "platform/tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/fs.h"
#include "support/expect_throw.h"
#include "support/other_user.h"
#ifndef _WIN32
#include "support/mount_point.h"
#endif
#include "support/temp_dir.h"
#include "support/wine.h"

namespace vtl::platform {

namespace fs = std::filesystem;

namespace {

using test::TempDir;
using test::write_file;

TEST(TreeLinks, TellsLinksFromFoldersAndFilesAndRemovesOnlyTheLink) {
    VTL_SKIP_UNDER_WINE("symbolic links cannot be created");
    TempDir dir;
    write_file(dir / "target/keep.txt", "keep");
    fs::create_directory_symlink(dir / "target", dir / "folder-link");
    // The target does not exist, so a check that followed the link would find nothing and miss it.
    fs::create_symlink(dir / "missing", dir / "dangling");
    EXPECT_TRUE(is_link_or_junction(dir / "folder-link"));
    EXPECT_TRUE(is_link_or_junction(dir / "dangling"));
    EXPECT_FALSE(is_link_or_junction(dir / "target"));
    EXPECT_FALSE(is_link_or_junction(dir / "target/keep.txt"));
    EXPECT_FALSE(is_link_or_junction(dir / "nothing"));

    remove_link(dir / "folder-link");
    remove_link(dir / "dangling");
    // symlink_status() looks at the entry itself. A plain exists() follows links, so it would call
    // a link gone when only its target is missing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "folder-link")));
    EXPECT_EQ(test::read_file(dir / "target/keep.txt"), "keep");
    // A real folder is refused with an error and left in place, so a caller that mistakes a folder
    // for a link loses nothing.
    test::expect_system_error([&] { remove_link(dir / "target"); }, std::errc::invalid_argument);
    EXPECT_TRUE(fs::is_directory(dir / "target"));
}

TEST(TreeRemove, DeletesATreeButNeverWhatLinksInsideItPointAt) {
    VTL_SKIP_UNDER_WINE("symbolic links cannot be created");
    TempDir dir;
    write_file(dir / "outside/precious.txt", "precious");
    write_file(dir / "tree/a/b/file.txt", "x");
    fs::create_directory_symlink(dir / "outside", dir / "tree/a/folder-link");
    fs::create_symlink(dir / "outside/precious.txt", dir / "tree/file-link");
    // On POSIX, removing a file needs write permission on its folder, not on the file. An ordinary
    // user therefore cannot delete file.txt until the walk has made "b" writable again.
    fs::permissions(dir / "tree/a/b", fs::perms::owner_read | fs::perms::owner_exec);  // read-only folder

    EXPECT_TRUE(remove_tree(dir / "tree"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "tree")));
    EXPECT_EQ(test::read_file(dir / "outside/precious.txt"), "precious");
}

#ifndef _WIN32  // Acts as another Linux user.
// Root is not held back by permission bits, so the retry is only exercised when the removal runs
// as an unprivileged user.
TEST(TreeRemove, ClearsTheReadOnlyStateOfWhatItCannotRemoveAndTriesAgain) {
    if (!test::can_switch_user()) GTEST_SKIP() << "needs root to act as an unprivileged user";
    TempDir dir;
    write_file(dir / "owned/tree/locked/file.txt", "x");
    write_file(dir / "owned/tree/plain.txt", "y");
    for (const auto& entry : fs::recursive_directory_iterator(dir / "owned"))
        ASSERT_EQ(::chown(entry.path().c_str(), test::NOBODY, test::NOBODY), 0);
    // The iterator yields what is below "owned" but not "owned" itself. The other user needs write
    // access here too, because removing "tree" changes this folder.
    ASSERT_EQ(::chown((dir / "owned").c_str(), test::NOBODY, test::NOBODY), 0);
    // Set after the files are in place. The missing write bit on "locked" is what blocks the
    // removal of file.txt; the mode of plain.txt below does not block its own removal on Linux.
    fs::permissions(dir / "owned/tree/locked", fs::perms::owner_read | fs::perms::owner_exec);
    fs::permissions(dir / "owned/tree/plain.txt", fs::perms::owner_read);
    const fs::path tree = dir / "owned/tree";
    // The answer is turned into a number, 0 for removed, which run_as_nobody() hands back.
    EXPECT_EQ(test::run_as_nobody([&] { return remove_tree(tree) ? 0 : 1; }), 0);
    EXPECT_FALSE(fs::exists(tree));
}
#endif

TEST(TreeRemove, ALinkGivenAsTheTreeIsRemovedAsALink) {
    VTL_SKIP_UNDER_WINE("symbolic links cannot be created");
    TempDir dir;
    write_file(dir / "outside/precious.txt", "precious");
    fs::create_directory_symlink(dir / "outside", dir / "link");
    EXPECT_TRUE(remove_tree(dir / "link"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
    EXPECT_EQ(test::read_file(dir / "outside/precious.txt"), "precious");
    // A path with nothing at it counts as removed.
    EXPECT_TRUE(remove_tree(dir / "never-there"));
}

TEST(TreeRemove, AFolderGivenWithATrailingSeparatorGoesWhole) {
    TempDir dir;
    write_file(dir / "tree/a/file.txt", "x");
    fs::path given = dir / "tree";
    // With a separator at its end the path has an empty filename(), so code that splits it into
    // parent and name would look for an entry without a name.
    given += fs::path::preferred_separator;
    EXPECT_TRUE(remove_tree(given));
    EXPECT_FALSE(fs::exists(dir / "tree"));
}

TEST(TreeRemove, AHeldFileStaysWithTheFoldersAboveItAndTheRestGoes) {
    TempDir dir;
    write_file(dir / "tree/held/in-use.dat", "x");
    write_file(dir / "tree/held/free.dat", "y");
    write_file(dir / "tree/other/free.dat", "z");
    {
        // Held only within this block, so the second remove_tree() below, after the release, can
        // finish the job.
        HeldFile held(dir / "tree/held/in-use.dat");
        EXPECT_FALSE(remove_tree(dir / "tree"));
        EXPECT_TRUE(fs::exists(dir / "tree/held/in-use.dat"));
        EXPECT_FALSE(fs::exists(dir / "tree/held/free.dat"));
        // One file that cannot go does not end the walk: its neighbour and the sibling folder are
        // still removed, and only "held" and "tree" stay with it.
        EXPECT_FALSE(fs::exists(dir / "tree/other"));
    }
    EXPECT_TRUE(remove_tree(dir / "tree"));
    EXPECT_FALSE(fs::exists(dir / "tree"));
}

TEST(TreeRename, RefusesAFolderWithAHeldFileInsideAsInUse) {
    VTL_SKIP_UNDER_WINE("a folder is renamed even while a file inside it is open");
    TempDir dir;
    // The held file lies two levels down, so looking at the direct entries of "from" would not
    // find it.
    write_file(dir / "from/deep/in-use.dat", "x");
    HeldFile held(dir / "from/deep/in-use.dat");
    test::expect_system_error([&] { rename_entry(dir / "from", dir / "to"); }, is_refusal);
    EXPECT_TRUE(fs::exists(dir / "from/deep/in-use.dat"));
    EXPECT_FALSE(fs::exists(dir / "to"));
}

TEST(TreeRename, NeverReplacesAnExistingEntry) {
    TempDir dir;
    fs::create_directories(dir / "from");
    fs::create_directories(dir / "to");  // Empty: POSIX rename alone would replace it.
    test::expect_system_error([&] { rename_entry(dir / "from", dir / "to"); }, std::errc::file_exists);
    EXPECT_TRUE(fs::exists(dir / "from"));
}

TEST(TreeRename, MovesALinkAsTheLinkItself) {
    VTL_SKIP_UNDER_WINE("symbolic links cannot be created");
    TempDir dir;
    write_file(dir / "source/file.txt", "x");
    write_file(dir / "source/held.txt", "x");
    HeldFile held(dir / "source/held.txt");  // Inside the target of the link, so never looked at.
    fs::create_directory_symlink(dir / "source", dir / "link");
    rename_entry(dir / "link", dir / "moved");
    EXPECT_TRUE(is_link_or_junction(dir / "moved"));
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir / "source")));
}

TEST(TreeRemoveInside, RemovesOnlyWhatItIsAskedToAndNeverThroughALink) {
    VTL_SKIP_UNDER_WINE("symbolic links cannot be created");
    TempDir dir;
    write_file(dir / "outside/precious.txt", "precious");
    write_file(dir / "game/Data/a.MPQ", "a");
    // A folder named like a file, to show that the kind is decided by what is on disk and not by
    // the name.
    write_file(dir / "game/Data/folder.MPQ/mine.txt", "mine");
    write_file(dir / "game/Cache/x/y.bin", "y");
    fs::create_directories(dir / "game/Empty");
    write_file(dir / "game/Full/z.txt", "z");
    fs::create_directory_symlink(dir / "outside", dir / "game/Link");
    struct Case {
        const char* name;
        const char* relative;
        Inside what;
        bool gone;       // what remove_inside() answers
        const char* at;  // what must be absent afterwards (empty: nothing checked)
    };
    // The cases run in order on one shared tree. "Data//a.MPQ" names the file the first case has
    // already removed, and an absent entry answers true, so its false comes from the empty part in
    // the path. The parent case would go from game/Data up twice and down into "outside", which
    // does hold the file.
    const Case cases[] = {
        {"a file", "Data/a.MPQ", Inside::File, true, "game/Data/a.MPQ"},
        {"a folder where a file was asked for", "Data/folder.MPQ", Inside::File, false, ""},
        {"a tree", "Cache", Inside::Tree, true, "game/Cache"},
        {"an empty folder", "Empty", Inside::EmptyFolder, true, "game/Empty"},
        {"a folder that is not empty", "Full", Inside::EmptyFolder, false, ""},
        {"a file through a link", "Link/precious.txt", Inside::File, false, ""},
        {"a tree through a link", "Link", Inside::EmptyFolder, false, ""},
        {"absent", "Nothing/here", Inside::Tree, true, ""},
        {"a parent part", "Data/../../outside/precious.txt", Inside::File, false, ""},
        {"an absolute path", "/outside/precious.txt", Inside::File, false, ""},
        {"an empty part", "Data//a.MPQ", Inside::File, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(remove_inside(dir / "game", c.relative, c.what), c.gone);
        if (*c.at) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(dir / c.at)));
        }
    }
    EXPECT_EQ(test::read_file(dir / "outside/precious.txt"), "precious");
    EXPECT_EQ(test::read_file(dir / "game/Data/folder.MPQ/mine.txt"), "mine");
    EXPECT_EQ(test::read_file(dir / "game/Full/z.txt"), "z");
    // A link asked for as a tree goes as the link alone.
    EXPECT_TRUE(remove_inside(dir / "game", "Link", Inside::Tree));
    EXPECT_EQ(test::read_file(dir / "outside/precious.txt"), "precious");
    // The root itself is never a link.
    fs::create_directory_symlink(dir / "outside", dir / "root-link");
    EXPECT_FALSE(remove_inside(dir / "root-link", "precious.txt", Inside::File));
    EXPECT_EQ(test::read_file(dir / "outside/precious.txt"), "precious");
}

// A folder of the tree swapped for a link to another folder while the walk goes on, again and again: the
// walk opens every folder as itself, so it never deletes what the link leads to.
TEST(TreeRemoveInside, AFolderSwappedForALinkDuringTheWalkIsNeverFollowed) {
    VTL_SKIP_UNDER_WINE("symbolic links cannot be created");
    TempDir dir;
    write_file(dir / "outside/precious.txt", "precious");
    // Whether a swap falls between two steps of the walk is a matter of timing, so one round
    // proves little. The twenty files in each round give the walk more to do while the swapper
    // runs.
    for (int round = 0; round < 60; ++round) {
        for (int i = 0; i < 20; ++i) write_file(dir / ("game/Cache/sub/f" + std::to_string(i)), "x");
        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            std::error_code ec;
            while (!stop) {
                // One cycle moves the real folder aside, puts a link in its place, removes the
                // link and moves the folder back. The walk may delete any of these in between, so
                // failures go to the error code; an exception leaving the thread would end the
                // process.
                fs::rename(dir / "game/Cache/sub", dir / "game/sub-real", ec);
                fs::create_directory_symlink(dir / "outside", dir / "game/Cache/sub", ec);
                fs::remove(dir / "game/Cache/sub", ec);
                fs::rename(dir / "game/sub-real", dir / "game/Cache/sub", ec);
            }
        });
        // The answer is not checked, since it depends on where the folder was when the walk
        // passed.
        remove_inside(dir / "game", "Cache", Inside::Tree);
        // The thread is stopped and joined before the assertion: a failing ASSERT returns at once,
        // and destroying a thread that is still joinable ends the process.
        stop = true;
        swapper.join();
        ASSERT_EQ(test::read_file(dir / "outside/precious.txt"), "precious") << "round " << round;
        std::error_code ec;
        fs::remove(dir / "game/Cache/sub", ec);  // a link left by the swapper
        // Also clears "sub-real" if the swapper left the folder there, so the next round starts
        // afresh. remove_all() does not follow links.
        fs::remove_all(dir / "game", ec);
    }
}

#ifndef _WIN32  // Mount points are Linux's; on Windows a mounted volume is a junction.
// A bind mount of the same file system has the same device number as the folder around it, so
// comparing device numbers would not reveal it.
TEST(TreeRemove, NeverCrossesIntoABindMountOfTheSameFileSystem) {
    TempDir dir;
    write_file(dir / "outside/precious.txt", "precious");
    write_file(dir / "tree/a/own.txt", "own");
    fs::create_directories(dir / "tree/a/mounted");
    fs::create_directories(dir / "start");
    test::MountPoint inner = test::MountPoint::bind(dir / "outside", dir / "tree/a/mounted");
    // Mounting may not be permitted here, which skips the test. Once the first mount has worked,
    // the second is expected to work as well.
    if (!inner.error().empty()) GTEST_SKIP() << inner.error();
    test::MountPoint given = test::MountPoint::bind(dir / "outside", dir / "start");
    ASSERT_EQ(given.error(), "");
    EXPECT_TRUE(is_mount_root(dir / "tree/a/mounted"));
    EXPECT_FALSE(is_mount_root(dir / "tree/a"));

    // The mount point stays, and so do "a" and "tree" above it, hence false, but own.txt beside it
    // still goes.
    EXPECT_FALSE(remove_tree(dir / "tree"));
    EXPECT_FALSE(fs::exists(dir / "tree/a/own.txt"));
    EXPECT_TRUE(fs::is_directory(dir / "tree/a/mounted"));
    EXPECT_FALSE(remove_inside(dir / "tree", "a", Inside::Tree));
    // A mount point given itself keeps everything it holds.
    EXPECT_FALSE(remove_tree(dir / "start"));
    // The mounts show the same files as "outside", so anything deleted through either of them
    // would be missing here.
    EXPECT_EQ(test::read_file(dir / "outside/precious.txt"), "precious");
}
#endif

}  // namespace
}  // namespace vtl::platform
