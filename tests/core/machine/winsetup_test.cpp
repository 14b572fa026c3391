/*
 * Checks where the program installs by default, whether a folder can be written, and what the
 * launcher finds out about its own folder. Folder choices are steered through environment
 * variables set for one scope, and rights are tested by acting as an unprivileged user, since root
 * may write nearly anywhere. What depends on the name and place of the running program cannot be
 * tested in this process, so a probe program is copied under the launcher's name, run, and its
 * printed lines compared.
 */
#include "core/machine/winsetup.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "core/settings/config.h"
#include "support/other_user.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wine.h"

namespace vtl::core::machine {
namespace {

namespace fs = std::filesystem;
using Env = std::optional<std::string>;

// ProgramW6432 wins over ProgramFiles, and a variable that is set but empty counts as unset. With
// "" and C:\PF86 the answer is C:\PF86, and with both empty it is the fall-back folder.
TEST(WinSetup, ProgramFilesPrefersTheSixtyFourBitFolder) {
    VTL_LINUX_ONLY("expects the Linux fall-back folder /opt");
    struct Case {
        const char* name;
        Env w6432, program_files;
        fs::path expected;
    };
    const Case cases[] = {{"both set", "D:\\PF64", "C:\\PF86", "D:\\PF64"},
                          {"64-bit empty", "", "C:\\PF86", "C:\\PF86"},
                          {"only ProgramFiles", std::nullopt, "C:\\PF86", "C:\\PF86"},
                          {"neither", std::nullopt, std::nullopt, "/opt"},
                          {"both empty", "", "", "/opt"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedEnv a("ProgramW6432", c.w6432);
        test::ScopedEnv b("ProgramFiles", c.program_files);
        EXPECT_EQ(program_files(), c.expected);
    }
}

// For a path that does not exist yet, the nearest existing folder above is tried. The question
// must not create the missing folders or leave the probe file behind, and an empty path is
// answered with false.
TEST(WinSetup, WritableProbesTheNearestExistingFolderAndLeavesNothing) {
    test::TempDir temp;
    EXPECT_TRUE(writable(temp.path()));
    EXPECT_TRUE(writable(temp / "not/yet/there"));
    EXPECT_FALSE(fs::exists(temp / "not"));
    EXPECT_TRUE(fs::is_empty(temp.path()));
    EXPECT_FALSE(writable(""));
}

TEST(WinSetup, WritableClearsAStaleProbeWithoutWritingThroughALink) {
    VTL_SKIP_UNDER_WINE("symbolic links cannot be created");
    test::TempDir temp;
    test::write_file(temp / "outside", "keep");
    fs::create_directories(temp / "game");
    // A link sits where the probe file goes. Opening that name for writing would follow the link
    // and overwrite "outside", so the link itself has to be removed first. The folder must end up
    // empty and the target must still read "keep".
    fs::create_symlink(temp / "outside", temp / "game" / std::string(PROBE_FILE));
    EXPECT_TRUE(writable(temp / "game"));
    EXPECT_EQ(test::read_file(temp / "outside"), "keep");
    EXPECT_TRUE(fs::is_empty(temp / "game"));
}

TEST(WinSetup, FolderTheUserMayNotWriteIsNotWritable) {
    if (!test::can_switch_user()) GTEST_SKIP() << "needs root to act as an unprivileged user";
    test::TempDir temp;
    fs::create_directories(temp / "locked");
    // Without passage through the temporary folder, the unprivileged user would fail there and the
    // test would prove nothing about the locked one.
    fs::permissions(temp.path(), fs::perms::others_exec, fs::perm_options::add);
    // Others may list and enter the folder but not create files in it.
    fs::permissions(temp / "locked", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    const fs::path locked = temp / "locked";
    EXPECT_EQ(test::run_as_nobody([&] { return writable(locked) ? 1 : 0; }), 0);
    // Neither sub nor folder exists, so the probe climbs to the locked folder and is refused
    // there.
    EXPECT_EQ(test::run_as_nobody([&] { return writable(locked / "sub/folder") ? 1 : 0; }), 0);
    EXPECT_TRUE(fs::is_empty(locked));
    fs::permissions(locked, fs::perms::all);  // Open to everyone: now the same user may write.
    EXPECT_EQ(test::run_as_nobody([&] { return writable(locked) ? 1 : 0; }), 1);
    EXPECT_TRUE(fs::is_empty(locked));
}

// With false the folder below LOCALAPPDATA is used. With true the program folder is preferred, but
// only if it can be written, otherwise the answer falls back to the one below LOCALAPPDATA.
TEST(WinSetup, InstallRootForTheLauncher) {
    test::TempDir temp;
    test::ScopedEnv local("LOCALAPPDATA", (temp / "local").string());
    test::ScopedEnv pf("ProgramW6432", (temp / "pf").string());
    fs::create_directories(temp / "pf");
    EXPECT_EQ(install_root(false), temp / "local/Vantorel");
    EXPECT_EQ(install_root(true), temp / "pf/Vantorel");  // Writable, or we are an administrator.
    // Returns instead of skipping, because the checks above have already run and should count.
    if (!test::can_switch_user()) return;
    fs::permissions(temp.path(), fs::perms::others_exec, fs::perm_options::add);
    const fs::path expected = temp / "local/Vantorel";
    EXPECT_EQ(test::run_as_nobody([&] { return install_root(true) == expected ? 0 : 1; }), 0);
}

// The file name decides, in any letter case and with or without .exe. A longer name such as
// Vantorel-old.exe does not match, and a program that is not the launcher gets an empty path.
TEST(WinSetup, OnlyTheLauncherHasALauncherFolder) {
    VTL_LINUX_ONLY("its table holds Linux paths");
    struct Case {
        const char* exe;
        fs::path dir;
    };
    const Case cases[] = {{"/apps/Vantorel.exe", "/apps"}, {"/apps/vantorel", "/apps"},
                          {"/apps/VANTOREL.EXE", "/apps"}, {"/build/bin/core_tests", ""},
                          {"/apps/Vantorel-old.exe", ""},  {"/apps/python3", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exe);
        EXPECT_EQ(launcher_dir_of(c.exe), c.dir);
    }
    EXPECT_EQ(app_dir(), fs::path());  // This test program is not the launcher.
    EXPECT_FALSE(installed_by_setup());
}

// Runs a copy of the probe program under the launcher's name in `dir` and returns its lines.
std::vector<std::string> _launcher_view(const fs::path& dir, bool as_nobody = false) {
    // The probe prints four lines that the tests rely on by position: the launcher's folder,
    // "setup" or "no setup", the default install folder, and the resource folder.
    const fs::path probe = test::program_path("setup_probe");
    fs::path exe = dir / "Vantorel";
    // Keeps the extension of the built program: .exe where programs have one, nothing on Linux.
    exe += probe.extension();
    // One test calls this several times for the same folder, so an earlier copy must be replaced
    // without an error.
    fs::copy_file(probe, exe, fs::copy_options::overwrite_existing);
    // setpriv changes user and group and also drops the supplementary groups, which could
    // otherwise still grant access.
    const platform::RunResult run =
        as_nobody ? platform::run_captured("/usr/bin/setpriv",
                                           {"--reuid=65534", "--regid=65534", "--clear-groups", exe.string()},
                                           std::chrono::seconds(60))
                  : platform::run_captured(exe, {}, std::chrono::seconds(60));
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Collects only lines that end in a newline, so text after the last one is dropped. A carriage
    // return before the newline is cut off, which makes output with Windows line ends compare
    // equal.
    for (std::size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = run.out.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The marker moves the default install folder from /programs/Vantorel to the launcher's own
// folder. It has to be a regular file and its content does not matter: an empty one is enough,
// while a folder of the same name changes nothing.
TEST(WinSetup, SetupMarkerMakesTheLauncherFolderTheDefault) {
    VTL_LINUX_ONLY("expects Linux path separators in the default folder");
    test::TempDir temp;
    test::ScopedEnv pf("ProgramW6432", "/programs");
    const fs::path dir = temp / "app";
    fs::create_directories(dir);

    EXPECT_EQ(_launcher_view(dir),
              (std::vector<std::string>{dir.string(), "no setup", "/programs/Vantorel", dir.string()}));

    fs::create_directories(dir / "installed-by-setup");  // A folder of that name is no marker.
    EXPECT_EQ(_launcher_view(dir)[1], "no setup");
    // The name must be free again before the marker file can be written under it.
    fs::remove(dir / "installed-by-setup");

    test::write_file(dir / "installed-by-setup", "");
    EXPECT_EQ(_launcher_view(dir),
              (std::vector<std::string>{dir.string(), "setup", dir.string(), dir.string()}));
}

// The marker is still reported as "setup", but a launcher folder that this user cannot write is no
// use as an install folder, so the default stays below the program folder.
TEST(WinSetup, SetupMarkerInAFolderTheUserMayNotWriteKeepsProgramFiles) {
    if (!test::can_switch_user() || !fs::exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "needs root and setpriv to act as an unprivileged user";
    test::TempDir temp;
    test::ScopedEnv pf("ProgramW6432", "/programs");
    const fs::path dir = temp / "app";
    fs::create_directories(dir);
    test::write_file(dir / "installed-by-setup", "");
    fs::permissions(temp.path(), fs::perms::others_exec, fs::perm_options::add);
    // Read and execute let the unprivileged user start the copied program. Write is left out,
    // since that refusal is what the test needs.
    fs::permissions(dir, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    const auto lines = _launcher_view(dir, true);
    EXPECT_EQ(lines, (std::vector<std::string>{dir.string(), "setup", "/programs/Vantorel", dir.string()}));
}

TEST(ResourceDir, ResourcesAreBesideTheProgramAndNowhereAbove) {
    test::TempDir temp;
    const fs::path packaged = temp / "packaged";
    fs::create_directories(packaged / "brand");
    // The call to at(3) throws if the probe printed fewer than four lines, so a probe that failed
    // to start shows up as a failed test.
    EXPECT_EQ(_launcher_view(packaged).at(3), packaged.string());

    // Art in a folder above is not the program's: it shows what it carries inside instead.
    const fs::path tree = temp / "tree";
    // The brand folder is two levels above the program. The answer must remain the program's own
    // folder and not climb to this one.
    fs::create_directories(tree / "brand");
    fs::create_directories(tree / "build/bin");
    EXPECT_EQ(_launcher_view(tree / "build/bin").at(3), (tree / "build" / "bin").string());
}

}  // namespace
}  // namespace vtl::core::machine
