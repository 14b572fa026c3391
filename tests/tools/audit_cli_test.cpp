// vantorel-tool audit, run as a child process: exact output and exit codes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "mpq/writer.h"
#include "support/temp_dir.h"

namespace vtl::tools {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

struct ToolRun {
    int code;
    std::string out;
    std::string err;
};

// Runs vantorel-tool with `args` (already quoted) in `cwd`, collecting both streams.
ToolRun run_tool(const fs::path& cwd, const std::string& args) {
    TempDir scratch;
    const fs::path err = scratch / "stderr";
    const std::string command =
        "cd '" + cwd.string() + "' && '" VTL_BIN_DIR "/vantorel-tool' " + args + " 2>'" + err.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot start vantorel-tool");
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, test::read_file(err)};
}

void final_archive(const fs::path& data) {
    TempDir source;
    test::write_file(source / "login", "login");
    fs::create_directories(data);
    mpq::build({{"Interface\\GlueXML\\Login.lua", source / "login"}}, data / "patch-Z.MPQ");
}

TEST(AuditCommand, PrintsTheOrderAndCleanForASafeFolder) {
    TempDir dir;
    final_archive(dir / "Data");
    test::write_file(dir / "Data/common.MPQ",
                     "base archives are not opened without a loose first-party folder");
    test::write_file(dir / "Data/enUS/patch-enUS.MPQ", "x");
    const ToolRun run = run_tool(dir.path(), "audit Data");
    EXPECT_EQ(run.out,
              "  0  common.MPQ\n"
              "  1  enUS/patch-enUS.MPQ\n"
              "  2  patch-Z.MPQ\n"
              "30 of 64 handle slots (guard 56)\n"
              "clean\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.code, 0);
}

TEST(AuditCommand, ReportsViolationsWithExitCodeOne) {
    TempDir dir;
    final_archive(dir / "Data");
    test::write_file(dir / "Data/ruRU/patch-ruRU-1.MPQ", "x");
    test::write_file(dir / "Data/patch-W2.MPQ.bak", "not an archive name");
    const ToolRun run = run_tool(dir.path(), "audit Data ruRU ignored");
    EXPECT_EQ(
        run.out,
        "  0  patch-Z.MPQ\n"
        "  1  ruRU/patch-ruRU-1.MPQ\n"
        "30 of 64 handle slots (guard 56)\n"
        "VIOLATION ruRU\\patch-ruRU-1.MPQ sorts after patch-Z.MPQ and silently beats it. The client ranks "
        "patches by their whole relative path, and the folder 'ruRU' compares above 'patch-' "
        "case-insensitively, so every patch in it outranks everything in Data. Nothing in the client warns.\n"
        "1 violation(s)\n");
    EXPECT_EQ(run.code, 1);
}

TEST(AuditCommand, ReportsAMissingDataFolderAndDefaultsToTheInstallPath) {
    TempDir dir;
    const ToolRun missing = run_tool(dir.path(), "audit nowhere");
    EXPECT_EQ(missing.out,
              "28 of 64 handle slots (guard 56)\nVIOLATION nowhere is not a folder\n1 violation(s)\n");
    EXPECT_EQ(missing.code, 1);
    const ToolRun defaults = run_tool(dir.path(), "audit");
    EXPECT_EQ(
        defaults.out,
        "28 of 64 handle slots (guard 56)\nVIOLATION D:/Vantorel/Data is not a folder\n1 violation(s)\n");
    EXPECT_EQ(defaults.code, 1);
}

TEST(AuditCommand, EndsWithAnErrorReportWhenAFolderCannotBeListed) {
    TempDir dir;
    const ToolRun run = run_tool(dir.path(), "audit " + std::string(300, 'D'));  // a name too long to look at
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("FileSystemError: ")) << run.err;
    EXPECT_EQ(run.code, 1);
}

}  // namespace
}  // namespace vtl::tools
