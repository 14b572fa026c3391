// The delete walk against junctions and against folders swapped while it works, on the Win32 API
// itself.
#include "platform/tree.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "support/junction.h"
#include "support/temp_dir.h"
#include "support/wine.h"

namespace vtl::platform {

namespace fs = std::filesystem;

namespace {

using test::TempDir;
using test::write_file;

TEST(TreeWalk, AJunctionGivenWithOrWithoutATrailingSeparatorIsRemovedAsALink) {
    VTL_SKIP_UNDER_WINE("junctions cannot be created (FSCTL_SET_REPARSE_POINT is not supported)");
    for (const char* given : {"junction", "junction\\", "junction/"}) {
        SCOPED_TRACE(given);
        TempDir dir;
        write_file(dir / "outside/precious.txt", "precious");
        test::make_junction(dir / "junction", dir / "outside");
        EXPECT_TRUE(is_link_or_junction(dir.path() / given));
        EXPECT_TRUE(remove_tree(dir.path() / given));
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "junction")));
        EXPECT_EQ(test::read_file(dir / "outside/precious.txt"), "precious");
    }
}

TEST(TreeWalk, AJunctionInsideTheTreeGoesAndItsTargetStays) {
    VTL_SKIP_UNDER_WINE("junctions cannot be created (FSCTL_SET_REPARSE_POINT is not supported)");
    TempDir dir;
    write_file(dir / "outside/precious.txt", "precious");
    write_file(dir / "tree/a/file.txt", "x");
    test::make_junction(dir / "tree/a/junction", dir / "outside");
    EXPECT_TRUE(remove_tree(dir / "tree"));
    EXPECT_FALSE(fs::exists(dir / "tree"));
    EXPECT_EQ(test::read_file(dir / "outside/precious.txt"), "precious");
}

TEST(TreeWalk, TheDriveRootIsAMountRootAndAFolderOnItIsNot) {
    TempDir dir;
    EXPECT_TRUE(is_mount_root(dir.path().root_path()));
    EXPECT_FALSE(is_mount_root(dir.path()));
    EXPECT_FALSE(is_mount_root(dir / "missing"));
}

TEST(TreeWalk, RemoveInsideNeverGoesThroughAJunctionOnTheWay) {
    VTL_SKIP_UNDER_WINE("junctions cannot be created (FSCTL_SET_REPARSE_POINT is not supported)");
    TempDir dir;
    write_file(dir / "outside/Data/precious.txt", "precious");
    fs::create_directories(dir / "game");
    test::make_junction(dir / "game/Data", dir / "outside/Data");
    EXPECT_FALSE(remove_inside(dir / "game", "Data/precious.txt", Inside::File));
    EXPECT_TRUE(remove_inside(dir / "game", "Data", Inside::Tree));  // the junction alone
    EXPECT_EQ(test::read_file(dir / "outside/Data/precious.txt"), "precious");
}

TEST(TreeWalk, AFolderSwappedForAJunctionBeforeTheWalkReachesItIsNotFollowed) {
    VTL_SKIP_UNDER_WINE("junctions cannot be created (FSCTL_SET_REPARSE_POINT is not supported)");
    TempDir dir;
    write_file(dir / "outside/precious.txt", "precious");
    write_file(dir / "tree/addon/file.txt", "x");
    bool swapped = false;
    const bool gone = detail::remove_tree_watched(dir / "tree", [&](const fs::path& folder) {
        if (swapped || folder.filename() != "tree") return;
        // The attacker's move: the walk has listed "addon" but not opened it yet.
        fs::rename(dir / "tree/addon", dir / "moved-away");
        test::make_junction(dir / "tree/addon", dir / "outside");
        swapped = true;
    });
    EXPECT_TRUE(swapped);
    EXPECT_TRUE(gone);
    EXPECT_EQ(test::read_file(dir / "outside/precious.txt"), "precious");
}

TEST(TreeWalk, AFolderTheWalkHoldsCannotBeRenamedOrReplaced) {
    TempDir dir;
    write_file(dir / "tree/addon/deep/file.txt", "x");
    int refused = 0;
    const bool gone = detail::remove_tree_watched(dir / "tree", [&](const fs::path& folder) {
        // Every folder the walk is inside, from the start down, stays where it is: a swap for a junction
        // would have to move one of them first.
        for (fs::path held = folder; held.filename() != dir.path().filename(); held = held.parent_path()) {
            fs::path aside = held;
            aside += L".aside";
            if (!::MoveFileExW(held.c_str(), aside.c_str(), 0) && ::GetLastError() != ERROR_FILE_NOT_FOUND)
                ++refused;
            else
                ADD_FAILURE() << "moved " << held.string() << " while the walk held it";
        }
    });
    EXPECT_EQ(refused, 1 + 2 + 3);  // tree; tree and addon; tree, addon and deep.
    EXPECT_TRUE(gone);
    EXPECT_FALSE(fs::exists(dir / "tree"));
}

TEST(TreeWalk, AReadOnlyFileGoesWithItsFolder) {
    TempDir dir;
    write_file(dir / "tree/sub/read-only.txt", "kept read-only");
    ASSERT_TRUE(::SetFileAttributesW((dir / "tree/sub/read-only.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(remove_tree(dir / "tree"));
    EXPECT_FALSE(fs::exists(dir / "tree"));
}

// Explorer, the indexer and virus scanners open files letting others delete them: the file's name goes
// at once, so its folder goes too, while the reader still holds its handle.
TEST(TreeWalk, AFileAnotherProgramHoldsOpenGoesWithItsFolder) {
    VTL_SKIP_UNDER_WINE(
        "it keeps the name of a file deleted with POSIX semantics until the file's last "
        "handle closes, as the old disposition does");
    TempDir dir;
    write_file(dir / "tree/sub/held.txt", "held");
    HANDLE reader = ::CreateFileW((dir / "tree/sub/held.txt").c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    const bool removed = remove_tree(dir / "tree");
    char byte = 0;
    DWORD read = 0;
    EXPECT_TRUE(::ReadFile(reader, &byte, 1, &read, nullptr));  // the reader still reads its file
    EXPECT_EQ(byte, 'h');
    ::CloseHandle(reader);
    EXPECT_TRUE(removed);
    EXPECT_FALSE(fs::exists(dir / "tree"));
}

}  // namespace
}  // namespace vtl::platform
