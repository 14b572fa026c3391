// vantorel-tool mpq, run as the real program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <system_error>

#include "base/errors.h"
#include "mpq/format.h"
#include "support/mpq_craft.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/wine.h"

namespace vtl::test {
namespace {

using namespace vtl::mpq;

using ToolRun = platform::RunResult;

// GoogleTest builds a new fixture for each test, so each gets its own temporary folder and names
// such as "out" can be used again.
class MpqCliTest : public ::testing::Test {
protected:
    // Output, errors and exit code come back separately, which lets the tests check what goes to
    // which stream.
    ToolRun tool(const std::vector<std::string>& args) { return run_program("vantorel-tool", args); }
    std::string path(const char* relative) { return (dir / relative).string(); }

    TempDir dir;
};

TEST_F(MpqCliTest, PackListCatAndExtractRoundTrip) {
    // With a fixed seed the noise is the same on every run. It hardly compresses, while the 30,000
    // equal letters of Vt.lua compress very well, so both extremes go through the packer.
    std::mt19937 random(5);
    std::string noise(20000, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    write_file(dir / "src/Interface/AddOns/Vt/Vt.toc", "## Title: Vt\r\n");
    write_file(dir / "src/Interface/AddOns/Vt/Vt.lua", std::string(30000, 'l'));
    write_file(dir / "src/Sound/noise.ogg", noise);
    write_file(dir / "src/caf\xc3\xa9.txt", "latin");
    write_file(dir / "src/empty.txt", "");

    ToolRun packed = tool({"mpq", "pack", path("p.MPQ"), path("src"), "--sector-shift", "1"});
    ASSERT_EQ(packed.exit_code, 0) << packed.err;
    // Five files from the folder and the (listfile) that pack adds make 6.
    EXPECT_EQ(packed.out, path("p.MPQ") + ": 6 entries\n");
    // The sector shift is a little-endian 16-bit field at offset 14 of the header; 1 means sectors
    // of 512 << 1 = 1024 bytes. The length 2 is given because the string would otherwise end at
    // its zero byte.
    EXPECT_EQ(read_file(dir / "p.MPQ").substr(14, 2), std::string("\x01\x00", 2));

    const ToolRun listed = tool({"mpq", "list", path("p.MPQ")});
    EXPECT_EQ(listed.exit_code, 0);
    // The names come in byte order, capitals before small letters, and the (listfile) does not
    // list itself.
    EXPECT_EQ(listed.out,
              "Interface\\AddOns\\Vt\\Vt.lua\nInterface\\AddOns\\Vt\\Vt.toc\nSound\\noise.ogg\ncaf\xc3\xa9."
              "txt\nempty.txt\n");

    // A lookup ignores case and takes either kind of slash.
    EXPECT_EQ(tool({"mpq", "cat", path("p.MPQ"), "sound/NOISE.ogg"}).out, noise);
    // Case is ignored beyond ASCII too: the bytes c3 89 are a capital E with an acute accent, and
    // c3 a9 in the packed name is the small one.
    EXPECT_EQ(tool({"mpq", "cat", path("p.MPQ"), "CAF\xc3\x89.TXT"}).out, "latin");

    const ToolRun extracted = tool({"mpq", "extract", path("p.MPQ"), path("out")});
    EXPECT_EQ(extracted.exit_code, 0) << extracted.err;
    for (const char* name : {"Interface/AddOns/Vt/Vt.toc", "Interface/AddOns/Vt/Vt.lua", "Sound/noise.ogg",
                             "caf\xc3\xa9.txt", "empty.txt"})
        EXPECT_EQ(read_file(dir / (std::string("out/") + name)),
                  read_file(dir / (std::string("src/") + name)))
            << name;

    EXPECT_EQ(tool({"mpq", "pack", path("n.MPQ"), path("src"), "--no-listfile"}).exit_code, 0);
    const ToolRun no_list = tool({"mpq", "list", path("n.MPQ")});
    EXPECT_NE(no_list.exit_code, 0);
    EXPECT_EQ(no_list.err, "n.MPQ has no (listfile), so the names of its files are unknown.\n");
    // An archive finds its files by a hash of the name, so cat works without the (listfile) as
    // long as the caller knows the name.
    EXPECT_EQ(tool({"mpq", "cat", path("n.MPQ"), "Sound\\noise.ogg"}).out, noise);
}

TEST_F(MpqCliTest, EncipheredListfileAndFilesReadThroughTheTool) {
    // The key comes from the member's name, and FLAG_FIX_KEY mixes in its position and size. The
    // (listfile) is enciphered too, so list and extract have to decipher it before they know
    // another name.
    const std::string listing = "Interface\\GlueXML\\Login.lua\r\n";
    write_file(dir / "e.MPQ", craft_archive({compressed_file("Interface\\GlueXML\\Login.lua", "print(1)",
                                                             FLAG_ENCRYPTED | FLAG_FIX_KEY),
                                             compressed_file("(listfile)", listing, FLAG_ENCRYPTED)}));
    EXPECT_EQ(tool({"mpq", "list", path("e.MPQ")}).out, "Interface\\GlueXML\\Login.lua\n");
    EXPECT_EQ(tool({"mpq", "cat", path("e.MPQ"), "Interface/GlueXML/Login.lua"}).out, "print(1)");
    EXPECT_EQ(tool({"mpq", "extract", path("e.MPQ"), path("x")}).exit_code, 0);
    EXPECT_EQ(read_file(dir / "x/Interface/GlueXML/Login.lua"), "print(1)");
}

TEST_F(MpqCliTest, ExtractNeverWritesOutsideItsFolder) {
    VTL_SKIP_UNDER_WINE("symbolic links cannot be created");
    // Parent steps, rooted paths, drive letters, an empty path part, a part made of dots, and a
    // path through the link made below. Each is listed and stored like a normal file, so extract
    // does come across it.
    const std::vector<std::string> hostile = {"..\\up.txt", "a\\..\\..\\up2.txt", "\\root.txt",
                                              "/root2.txt", "C:\\drive.txt",      "C:drive2.txt",
                                              "a\\\\b.txt", "dots\\...\\x.txt",   "link\\through.txt"};
    std::string listing;
    std::vector<CraftFile> files;
    for (const std::string& name : hostile) {
        listing += name + "\r\n";
        files.push_back(compressed_file(name, "evil"));
    }
    // The good file comes last in the listing, so it is written only if extract goes on after the
    // refusals.
    listing += "ok\\good.txt\r\n";
    files.push_back(compressed_file("ok\\good.txt", "good"));
    files.push_back(compressed_file("(listfile)", listing));
    write_file(dir / "h.MPQ", craft_archive(files));
    std::filesystem::create_directories(dir / "box/out");
    std::filesystem::create_directories(dir / "elsewhere");
    std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "box/out/link");

    const ToolRun run = tool({"mpq", "extract", path("h.MPQ"), path("box/out")});
    // One good file does not hide the refused ones: the exit code still reports them.
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("..\\up.txt would be written outside"), std::string::npos) << run.err;
    EXPECT_EQ(read_file(dir / "box/out/ok/good.txt"), "good");
    // Searches the whole temporary folder, "elsewhere" included, where the link would have led.
    // The archive and the files named stdout and stderr are left out.
    std::vector<std::string> written;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
        if (entry.is_regular_file() && entry.path().filename() != "stdout" &&
            entry.path().filename() != "stderr" && entry.path().filename() != "h.MPQ")
            written.push_back(std::filesystem::relative(entry.path(), dir.path()).string());
    EXPECT_EQ(written, std::vector<std::string>{"box/out/ok/good.txt"});
}

TEST_F(MpqCliTest, ExtractGoesOnPastAnUnreadableMemberAndNamesIt) {
    CraftFile broken = compressed_file("b\\broken.txt", "broken");
    // Even a file of one sector has a table of two 4-byte offsets, 8 bytes, and only 6 are kept.
    broken.stored = broken.stored.substr(0, 6);  // its sector table runs past its stored bytes
    CraftFile cut = compressed_file("c\\cut.txt", std::string(5000, 'c'));
    cut.file_size = 9000;  // says more than its sectors hold
    write_file(dir / "m.MPQ", craft_archive({compressed_file("a\\first.txt", "first"), broken, cut,
                                             compressed_file("d\\last.txt", "last"),
                                             compressed_file("(listfile)",
                                                             "a\\first.txt\r\nb\\broken.txt\r\n"
                                                             "c\\cut.txt\r\nd\\last.txt\r\n")}));
    const ToolRun run = tool({"mpq", "extract", path("m.MPQ"), path("out")});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(read_file(dir / "out/a/first.txt"), "first");
    EXPECT_EQ(read_file(dir / "out/d/last.txt"), "last");
    EXPECT_FALSE(std::filesystem::exists(dir / "out/b/broken.txt"));
    // The 5000 bytes that could be read are not left behind as a file that looks complete.
    EXPECT_FALSE(std::filesystem::exists(dir / "out/c/cut.txt"));
    EXPECT_NE(run.err.find("m.MPQ: b\\broken.txt cannot be read (FormatError: "), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("m.MPQ: c\\cut.txt cannot be read ("), std::string::npos) << run.err;
}

TEST_F(MpqCliTest, DamagedArchivesFailWithTheArchiveNameAndNonZeroExit) {
    std::string bytes = craft_archive({compressed_file("(listfile)", "a\r\n")});
    // Offset 8 of the header holds the archive size. The rest stays valid, so the size alone makes
    // the tool refuse.
    patch_u32(bytes, 8, 5000000);
    write_file(dir / "d.MPQ", bytes);
    write_file(dir / "junk.MPQ", "not an archive at all, just some text");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"mpq", "list", path("d.MPQ")},
         "d.MPQ: truncated or damaged: the header says 5,000,000 bytes but the file is"},
        {{"mpq", "cat", path("junk.MPQ"), "a"}, "junk.MPQ: not an MPQ archive (no MPQ header at offset 0)"},
        {{"mpq", "extract", path("junk.MPQ"), path("o")}, "junk.MPQ: not an MPQ archive"},
        {{"mpq", "list", path("missing.MPQ")},
         "missing.MPQ: " +
             reason_of(std::system_error(std::make_error_code(std::errc::no_such_file_or_directory)))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const ToolRun run = tool(c.args);
        EXPECT_EQ(run.exit_code, 1);
        // Only the start is compared, since some of the expected messages stop before details such
        // as the real file size.
        EXPECT_EQ(run.err.substr(0, c.message.size()), c.message) << run.err;
        EXPECT_EQ(run.out, "");
    }
    // Exit code 2 means a wrong command line, 1 that the work itself failed.
    EXPECT_EQ(tool({"mpq", "bogus"}).exit_code, 2);
    // No src folder exists in this test, yet the code is 2: the bad option is what gets reported.
    EXPECT_EQ(tool({"mpq", "pack", path("x.MPQ"), path("src"), "--sector-shift", "99"}).exit_code, 2);
}

}  // namespace
// A name from an archive reaches the terminal with its control characters shown, never acted on.
TEST_F(MpqCliTest, NamesFromTheArchivePrintWithControlCharactersEscaped) {
    // Printed raw, the first sequence would set the title of a terminal window, and \x9b can start
    // a control sequence on its own. The missing name in the listing carries the one that clears
    // the screen.
    const std::string name = "Ti\x1b]0;owned\x07tle\x9b.txt";
    write_file(dir / "c.MPQ",
               craft_archive({compressed_file(name, "x"),
                              compressed_file("(listfile)", name + "\r\nmissing\x1b[2J.txt\r\n")}));
    const ToolRun listed = tool({"mpq", "list", path("c.MPQ")});
    // The list repeats what the (listfile) says, so a name without a file behind it is printed as
    // well.
    EXPECT_EQ(listed.out, "Ti\\x1b]0;owned\\x07tle\\x9b.txt\nmissing\\x1b[2J.txt\n");
    const ToolRun extracted = tool({"mpq", "extract", path("c.MPQ"), path("out")});
    EXPECT_EQ(extracted.exit_code, 1);
    EXPECT_EQ(extracted.err.find('\x1b'), std::string::npos) << extracted.err;
    EXPECT_NE(extracted.err.find("missing\\x1b[2J.txt is listed but not in the archive; skipped."),
              std::string::npos)
        << extracted.err;
    // Extract refuses a name with control characters in the same words as a path that leads out of
    // the folder.
    EXPECT_NE(extracted.err.find("Ti\\x1b]0;owned\\x07tle\\x9b.txt would be written outside"),
              std::string::npos)
        << extracted.err;
}

TEST_F(MpqCliTest, UsageErrorsExitTwoWithTheCommandsUsage) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string err_start;
    };
    // The "a" and "b" give install enough arguments, so the unknown option is the only mistake in
    // that case.
    const Case cases[] = {
        {"no command", {}, "usage: vantorel-tool COMMAND ..."},
        {"unknown command", {"frobnicate"}, "usage: vantorel-tool COMMAND ..."},
        {"too few arguments",
         {"survey"},
         "expected 2 arguments, got 0\nusage: vantorel-tool survey MANIFEST TARGET_DIR [--quick]\n"},
        {"unknown option",
         {"install", "a", "b", "--fast"},
         "unknown option --fast\nusage: vantorel-tool install SOURCE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = tool(c.args);
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(run.err.substr(0, c.err_start.size()), c.err_start) << run.err;
    }
    // Asking for help is no mistake, so it ends with 0 and not with the 2 of the usage errors.
    EXPECT_EQ(tool({"help"}).exit_code, 0);
}

}  // namespace vtl::test
