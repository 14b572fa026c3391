// vantorel-tool audit, run as a child process: exact output and exit codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "mpq/writer.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/wine.h"

namespace vtl::tools {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

using ToolRun = platform::RunResult;

// The order lists paths the way the system writes them.
const std::string SEP = fs::path("/").make_preferred().string();

// Runs vantorel-tool with `args` (words separated by single blanks) in `cwd`, collecting both streams.
ToolRun run_tool(const fs::path& cwd, const std::string& args) {
    // Each blank ends a word, so "audit Data" gives {"audit", "Data"}. Two blanks in a row would
    // give an empty word, and a path with a blank cannot be passed.
    std::vector<std::string> words;
    for (std::size_t start = 0; start <= args.size();) {
        const std::size_t end = std::min(args.find(' ', start), args.size());
        words.push_back(args.substr(start, end - start));
        start = end + 1;
    }
    return platform::run_captured(test::program_path("vantorel-tool"), words, std::chrono::seconds(60), cwd);
}

// Builds a real archive with a single member; the source file is needed only for the build and
// goes when this returns.
void final_archive(const fs::path& data) {
    TempDir source;
    test::write_file(source / "login", "login");
    fs::create_directories(data);
    mpq::build({{"Interface\\GlueXML\\Login.lua", source / "login"}}, data / "patch-Z.MPQ");
}

// common.MPQ and patch-enUS.MPQ hold plain text, not archives, and the audit still ends clean.
// "enUS" sorts before "patch-Z" because e comes before p, so the locale patch stays below the
// final one.
TEST(AuditCommand, PrintsTheOrderAndCleanForASafeFolder) {
    TempDir dir;
    final_archive(dir / "Data");
    test::write_file(dir / "Data/common.MPQ",
                     "base archives are not opened without a loose first-party folder");
    test::write_file(dir / "Data/enUS/patch-enUS.MPQ", "x");
    const ToolRun run = run_tool(dir.path(), "audit Data");
    EXPECT_EQ(run.out,
              "  0  common.MPQ\n"
              "  1  enUS" +
                  SEP +
                  "patch-enUS.MPQ\n"
                  "  2  patch-Z.MPQ\n"
                  "30 of 64 handle slots (guard 56)\n"
                  "clean\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_code, 0);
}

// The locale folder decides the outcome: r sorts after p, so the ruRU patch lands above
// patch-Z.MPQ, where one in enUS lands below it. The .bak file is absent from the expected order,
// and the extra word "ignored" leaves no trace in the output.
TEST(AuditCommand, ReportsViolationsWithExitCodeOne) {
    TempDir dir;
    final_archive(dir / "Data");
    test::write_file(dir / "Data/ruRU/patch-ruRU-1.MPQ", "x");
    test::write_file(dir / "Data/patch-W2.MPQ.bak", "not an archive name");
    const ToolRun run = run_tool(dir.path(), "audit Data ruRU ignored");
    EXPECT_EQ(run.out,
              "  0  patch-Z.MPQ\n"
              "  1  ruRU" +
                  SEP +
                  "patch-ruRU-1.MPQ\n"
                  "30 of 64 handle slots (guard 56)\n"
                  "VIOLATION ruRU\\patch-ruRU-1.MPQ sorts after patch-Z.MPQ and silently beats it. The "
                  "client ranks "
                  "patches by their whole relative path, and the folder 'ruRU' compares above 'patch-' "
                  "case-insensitively, so every patch in it outranks everything in Data. Nothing in the "
                  "client warns.\n"
                  "1 violation(s)\n");
    EXPECT_EQ(run.exit_code, 1);
}

TEST(AuditCommand, ReportsAMissingDataFolderAndDefaultsToTheInstallPath) {
    TempDir dir;
    const ToolRun missing = run_tool(dir.path(), "audit nowhere");
    EXPECT_EQ(missing.out,
              "28 of 64 handle slots (guard 56)\nVIOLATION nowhere is not a folder\n1 violation(s)\n");
    EXPECT_EQ(missing.exit_code, 1);
    // With no folder given the tool names its default path. On Linux that path is relative, as it
    // does not start with a slash, and is looked up in the empty temporary folder; on Windows it
    // is absolute, and the test needs it to be absent.
    const ToolRun defaults = run_tool(dir.path(), "audit");
    EXPECT_EQ(
        defaults.out,
        "28 of 64 handle slots (guard 56)\nVIOLATION D:/Vantorel/Data is not a folder\n1 violation(s)\n");
    EXPECT_EQ(defaults.exit_code, 1);
}

TEST(AuditCommand, EndsWithAnErrorReportWhenAFolderCannotBeListed) {
    VTL_SKIP_UNDER_WINE("a 300-character name reads as missing, not as too long");
    TempDir dir;
    // File names on common Linux file systems end at 255 bytes, so 300 letters make the lookup
    // itself fail. That gives a report on the error stream and no order, whereas a missing folder
    // is a violation on the output.
    const ToolRun run = run_tool(dir.path(), "audit " + std::string(300, 'D'));  // a name too long to look at
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("FileSystemError: ")) << run.err;
    EXPECT_EQ(run.exit_code, 1);
}

}  // namespace
}  // namespace vtl::tools
