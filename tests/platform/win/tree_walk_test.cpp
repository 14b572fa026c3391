// The delete walk against junctions and against folders swapped while it works, on the Win32 API
// itself.
#include "platform/tree.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "support/temp_dir.h"
#include "support/wine.h"

namespace vtl::platform {

namespace fs = std::filesystem;

namespace {

using test::TempDir;
using test::write_file;

// Makes `link` a directory junction to `target`, as `mklink /j` does.
void _make_junction(const fs::path& link, const fs::path& target) {
    ASSERT_TRUE(::CreateDirectoryW(link.c_str(), nullptr)) << ::GetLastError();
    HANDLE h = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << ::GetLastError();
    // The mount-point layout: tag, data length, reserved, then the substitute and print names.
    const std::wstring name = L"\\??\\" + fs::absolute(target).make_preferred().wstring();
    const std::size_t name_bytes = name.size() * sizeof(wchar_t);
    std::vector<std::byte> buffer(16 + name_bytes + 2 * sizeof(wchar_t));
    const auto put16 = [&](std::size_t at, std::size_t v) {
        const auto w = static_cast<WORD>(v);
        std::memcpy(buffer.data() + at, &w, sizeof w);
    };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(buffer.data(), &tag, sizeof tag);
    put16(4, buffer.size() - 8);
    put16(8, 0);                              // substitute name offset
    put16(10, name_bytes);                    // substitute name length
    put16(12, name_bytes + sizeof(wchar_t));  // print name offset (empty)
    put16(14, 0);                             // print name length
    std::memcpy(buffer.data() + 16, name.data(), name_bytes);
    DWORD returned = 0;
    const BOOL ok = ::DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(),
                                      static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
    const DWORD error = ::GetLastError();
    ::CloseHandle(h);
    ASSERT_TRUE(ok) << "cannot make a junction: " << error;
}

TEST(TreeWalk, AJunctionGivenWithOrWithoutATrailingSeparatorIsRemovedAsALink) {
    VTL_SKIP_UNDER_WINE("junctions cannot be created (FSCTL_SET_REPARSE_POINT is not supported)");
    for (const char* given : {"junction", "junction\\", "junction/"}) {
        SCOPED_TRACE(given);
        TempDir dir;
        write_file(dir / "outside/precious.txt", "precious");
        _make_junction(dir / "junction", dir / "outside");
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
    _make_junction(dir / "tree/a/junction", dir / "outside");
    EXPECT_TRUE(remove_tree(dir / "tree"));
    EXPECT_FALSE(fs::exists(dir / "tree"));
    EXPECT_EQ(test::read_file(dir / "outside/precious.txt"), "precious");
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
        _make_junction(dir / "tree/addon", dir / "outside");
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

}  // namespace
}  // namespace vtl::platform
