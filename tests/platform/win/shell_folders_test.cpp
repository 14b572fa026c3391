// The launcher's program menu and desktop are the shell's own known folders: a folder the player (or a
// backup tool) moved is found where the shell now keeps it, whatever the Shell Folders key's old copy
// still says. Under Wine every test process shares the registry these live in, so these tests hold the
// user-registry lock.
#include <gtest/gtest.h>

#include <shlobj.h>
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/shortcut.h"
#include "support/scoped_env.h"
#include "support/shell_folder.h"
#include "support/temp_dir.h"

namespace vtl::platform {
namespace {

namespace fs = std::filesystem;

// What the shell's older call answers for `csidl`, without making the folder.
fs::path _shell_answer(int csidl) {
    wchar_t path[MAX_PATH] = {};
    if (FAILED(
            ::SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_DONT_VERIFY, nullptr, SHGFP_TYPE_CURRENT, path)))
        return {};
    return fs::path(path);
}

TEST(ShellFolders, DesktopAndProgramsMenuAreWhereTheShellKeepsThemNow) {
    test::TempDir dir;
    // The desktop moved into OneDrive, named as the shell names it (through a reference it expands); the
    // Shell Folders copy still names the old one.
    test::ScopedEnv moved("VTL_TEST_ONEDRIVE", (dir / "OneDrive").string());
    const test::ShellFolder desktop("Desktop", "%VTL_TEST_ONEDRIVE%\\Desktop", true);
    const test::ShellFolder stale("Desktop", dir / "Old Desktop", false, test::ShellFolder::SHELL_FOLDERS);
    const test::ShellFolder programs("Programs", dir / "Menu" / "Programs");

    EXPECT_EQ(configured_desktop_dir(), std::optional<fs::path>(dir / "OneDrive" / "Desktop"));
    EXPECT_EQ(configured_desktop_dir(), std::optional<fs::path>(_shell_answer(CSIDL_DESKTOPDIRECTORY)));
    EXPECT_EQ(programs_menu_dir(), dir / "Menu" / "Programs");
    EXPECT_EQ(programs_menu_dir(), _shell_answer(CSIDL_PROGRAMS));
    // Looked up, never made; the environment's profile folders play no part.
    EXPECT_FALSE(fs::exists(dir / "OneDrive"));
    EXPECT_FALSE(fs::exists(dir / "Menu"));
    const test::ScopedEnv appdata("APPDATA", (dir / "roaming").string());
    const test::ScopedEnv profile("USERPROFILE", (dir / "home").string());
    EXPECT_EQ(programs_menu_dir(), dir / "Menu" / "Programs");
    EXPECT_EQ(configured_desktop_dir(), std::optional<fs::path>(dir / "OneDrive" / "Desktop"));
}

}  // namespace
}  // namespace vtl::platform
