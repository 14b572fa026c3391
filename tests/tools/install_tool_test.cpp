// vantorel-tool publish, install and survey, run as the publisher and the player would run them.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/delivery/manifest.h"
#include "platform/fs.h"
#include "support/console_child.h"
#include "support/content.h"
#include "support/eventually.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#ifndef _WIN32
#include "support/terminal_run.h"
#endif
#include "support/tool_run.h"
#include "support/wine.h"

namespace vtl::tools {
namespace {

namespace fs = std::filesystem;
using test::ConsoleChild;
using test::TempDir;

using test::ToolRun;

// Two archives hold equal bytes so that chunk sharing shows, one file is empty and so has no
// chunk, and the WTF file is there for a rule to exclude. Published without rules, all five files
// go into the manifest.
void _write_client(const TempDir& dir) {
    test::write_file(dir / "client/Wow.exe", test::pattern(70'000, 1));
    test::write_file(dir / "client/Data/common.MPQ", test::pattern(300'000, 2));
    test::write_file(dir / "client/Data/enUS/locale-enUS.MPQ", test::pattern(300'000, 2));
    test::write_file(dir / "client/Data/empty.txt", "");
    test::write_file(dir / "client/WTF/Config.wtf", "SET realmList \"x\"\n");
}

TEST(InstallTool, PublishedClientInstallsAndSurveysClean) {
    TempDir dir;
    _write_client(dir);
    // The rule says "wtf/" while the folder is "WTF", so the match has to ignore case. The empty
    // prefix matches every path, Config.wtf too, and must not bring the excluded file back.
    test::write_file(dir / "rules.json",
                     R"([{"prefix": "wtf/", "exclude": true}, {"prefix": "", "component": "base"}])");
    const ToolRun published = test::run_tool({"publish", (dir / "client").string(), (dir / "store").string(),
                                              "--rules", (dir / "rules.json").string()});
    ASSERT_EQ(published.code, 0) << published.output;
    const core::delivery::Manifest manifest =
        core::delivery::parse_manifest(platform::read_file(dir / "store/manifest.json"));
    // Five files were written and the rule takes one, which leaves 4. Of those, Wow.exe is one
    // chunk, the 300,000 bytes of both archives are a second, and the empty file adds none: 2
    // chunks.
    EXPECT_EQ(manifest.totals.files, 4u);
    EXPECT_EQ(manifest.totals.excluded, 1u);
    EXPECT_EQ(manifest.totals.chunks, 2u);  // the two equal archives share their chunk
    // A chunk lies in the store under a path made from its digest, and its size on disk must equal
    // the length the manifest gives.
    for (const auto& [digest, length] : core::delivery::unique_chunks(manifest))
        EXPECT_EQ(fs::file_size(dir / "store" / core::delivery::chunk_path(digest)), length);

    const ToolRun installed = test::run_tool({"install", (dir / "store").string(), (dir / "game").string()});
    ASSERT_EQ(installed.code, 0) << installed.output;
    for (const char* path : {"Wow.exe", "Data/common.MPQ", "Data/enUS/locale-enUS.MPQ", "Data/empty.txt"})
        EXPECT_EQ(test::read_file(dir / "game" / path), test::read_file(dir / "client" / path)) << path;
    // The folder held nothing but the excluded file, so not even the folder may appear.
    EXPECT_FALSE(fs::exists(dir / "game/WTF"));

    const ToolRun surveyed =
        test::run_tool({"survey", (dir / "store/manifest.json").string(), (dir / "game").string()});
    EXPECT_EQ(surveyed.code, 0);
    // The whole output is compared, so a path printed before the count would fail here too.
    EXPECT_EQ(surveyed.output, "0 files need work, 4 correct\n");
    // The survey just read every file; a quick one trusts what it found.
    const ToolRun quick = test::run_tool(
        {"survey", (dir / "store/manifest.json").string(), (dir / "game").string(), "--quick"});
    EXPECT_EQ(quick.output, "0 files need work, 4 correct (0 read, 4 trusted)\n");
}

#ifndef _WIN32
// On a terminal the survey redraws one line as it goes, and takes it away before its answer; piped, it
// prints the answer alone.
TEST(InstallTool, SurveyShowsItsProgressOnATerminalAndNothingWhenPiped) {
    TempDir dir;
    // 250 files of 8 bytes make 2000 bytes, which the progress line shows as 1.95 KiB (2000 / 1024
    // = 1.953).
    for (int i = 0; i < 250; ++i) {
        char name[32];
        // Three digits keep the order by name equal to the order by number, which the expected
        // lines below rely on. They also make the part after "Data/" exactly 8 characters long.
        std::snprintf(name, sizeof name, "Data/f%03d.txt", i);
        test::write_file(dir / "client" / name, std::string(name + 5, 8));  // "f000.txt": 8 bytes
    }
    ASSERT_EQ(test::run_tool({"publish", (dir / "client").string(), (dir / "store").string()}).code, 0);
    const std::vector<std::string> args = {"survey", (dir / "store/manifest.json").string(),
                                           (dir / "game").string()};

    const test::TerminalRun shown = test::run_on_terminal("vantorel-tool", args);
    // The game folder does not exist yet, so all 250 files need work. That is an answer and not a
    // failure: the exit code stays 0.
    EXPECT_EQ(shown.code, 0) << shown.output;
    // The line counts the files already checked and names the next one. At 100 these are f000 to
    // f099, 100 * 8 = 800 B, and f100 is up. At 249 the 1992 bytes are 1.945 KiB, which rounds to
    // the same 1.95 as the total. The closing \x1b[K erases what a longer line before it left on
    // the screen.
    for (const char* line :
         {"\rsurveying: 0 of 250 files checked, 0 B of 1.95 KiB  Data/f000.txt\x1b[K",
          "\rsurveying: 100 of 250 files checked, 800 B of 1.95 KiB  Data/f100.txt\x1b[K",
          "\rsurveying: 200 of 250 files checked, 1.56 KiB of 1.95 KiB  Data/f200.txt\x1b[K",
          "\rsurveying: 249 of 250 files checked, 1.95 KiB of 1.95 KiB  Data/f249.txt\x1b[K"})
        EXPECT_NE(shown.output.find(line), std::string::npos) << line << "\n" << shown.output;
    // The answer comes after the line was taken away, and nothing of the line follows it.
    const std::size_t cleared = shown.output.rfind("\r\x1b[K");
    ASSERT_NE(cleared, std::string::npos) << shown.output;
    // The clearing sequence is 4 bytes long: the carriage return, the escape, the bracket and the
    // K.
    const std::string answer = shown.output.substr(cleared + 4);
    // With position 0, rfind can match only at the start, so this is a prefix test. The terminal
    // turns each \n into \r\n; the piped run below keeps the plain \n.
    EXPECT_EQ(answer.rfind("Data/f000.txt\r\nData/f001.txt\r\n", 0), 0u) << answer;
    EXPECT_TRUE(answer.ends_with("Data/f249.txt\r\n250 files need work, 0 correct\r\n")) << answer;
    EXPECT_EQ(answer.find("surveying"), std::string::npos) << answer;

    const ToolRun piped = test::run_tool(args);
    EXPECT_EQ(piped.code, 0);
    EXPECT_EQ(piped.output.find('\r'), std::string::npos) << piped.output;
    EXPECT_EQ(piped.output.find("surveying"), std::string::npos) << piped.output;
    EXPECT_TRUE(piped.output.ends_with("Data/f249.txt\n250 files need work, 0 correct\n")) << piped.output;

    // The install's own survey shows the same line, and takes it away before it says what it found.
    const test::TerminalRun installed = test::run_on_terminal(
        "vantorel-tool", {"install", (dir / "store").string(), (dir / "game").string()});
    EXPECT_EQ(installed.code, 0) << installed.output;
    EXPECT_NE(
        installed.output.find("\rsurveying: 200 of 250 files checked, 1.56 KiB of 1.95 KiB  Data/f200.txt"
                              "\x1b[K"),
        std::string::npos)
        << installed.output;
    // The clearing sequence and the sentence are searched for as one string, so nothing of the
    // progress line can stand between them. The surveys before this wrote no game files, hence 0
    // correct.
    EXPECT_NE(installed.output.find("\r\x1b[K0 files correct, 250 to install\r\n"), std::string::npos)
        << installed.output;
    EXPECT_NE(installed.output.find("installed 250 files"), std::string::npos) << installed.output;
}
#endif

TEST(InstallTool, InstallRepairsADamagedFileWithAndWithoutSurvey) {
    TempDir dir;
    _write_client(dir);
    // No rules here, so Config.wtf is published too. The five files hold 70,000 + 300,000 +
    // 300,000 + 0 + 18 = 670,018 bytes, the 654.3 KiB that the --repair run reuses. The damaged
    // archive alone is 300,000 bytes, the 293.0 KiB that the plain run downloads.
    ASSERT_EQ(test::run_tool({"publish", (dir / "client").string(), (dir / "store").string()}).code, 0);
    ASSERT_EQ(test::run_tool({"install", (dir / "store").string(), (dir / "game").string()}).code, 0);
    // common.MPQ and locale-enUS.MPQ share their one chunk: a repair of every file copies it from the
    // intact one, and Wow.exe from itself, so nothing is downloaded.
    const std::pair<const char*, const char*> runs[] = {
        {"", "reused 0 B already on disk, downloaded 293.0 KiB\n"},
        {"--repair", "reused 654.3 KiB already on disk, downloaded 0 B\n"}};
    // The second pass starts from the folder the first one repaired, so each pass damages a
    // correct file anew.
    for (const auto& [flag, figures] : runs) {
        SCOPED_TRACE(flag);
        std::string damaged = test::read_file(dir / "game/Data/common.MPQ");
        // XOR with a value other than zero always changes the byte, and the size stays as it was,
        // so only reading the content reveals the damage.
        damaged[1000] ^= 0x55;
        test::write_file(dir / "game/Data/common.MPQ", damaged);
        // This leftover belongs to a file that is itself correct. The install has to remove it
        // even though empty.txt needs no work.
        test::write_file(dir / "game/Data/empty.txt.part", "half");
        test::write_file(dir / "game/Data/leftover.MPQ.part", "not of the manifest");
        // The two .part files are not in the manifest and change no count: 1 damaged and 4 correct
        // make the five published files.
        EXPECT_EQ(test::run_tool({"survey", (dir / "store/manifest.json").string(), (dir / "game").string()})
                      .output,
                  "Data/common.MPQ\n1 file needs work, 4 correct\n");
        std::vector<std::string> args = {"install", (dir / "store").string(), (dir / "game").string()};
        // An empty string would still reach the tool as an argument of its own, so the plain run
        // adds nothing.
        if (*flag) args.push_back(flag);
        const ToolRun repaired = test::run_tool(args);
        ASSERT_EQ(repaired.code, 0) << repaired.output;
        EXPECT_NE(repaired.output.find(figures), std::string::npos) << repaired.output;
        EXPECT_EQ(test::read_file(dir / "game/Data/common.MPQ"),
                  test::read_file(dir / "client/Data/common.MPQ"));
        EXPECT_FALSE(fs::exists(dir / "game/Data/empty.txt.part"));
        EXPECT_TRUE(fs::exists(dir / "game/Data/leftover.MPQ.part"));  // only the manifest's files are ours
    }
}

TEST(InstallTool, RefusesAHostileManifestBeforeWritingAnything) {
    TempDir dir;
    // The store is published with a valid name, and only the path is changed afterwards. The chunk
    // still matches the manifest, so the path is the one reason to refuse.
    core::delivery::Manifest manifest = test::publish(dir / "store", {{"x", "escape"}}, 16);
    manifest.files[0].path = "../escaped";
    platform::write_atomic(dir / "store/manifest.json", core::delivery::to_json(manifest));
    const ToolRun run = test::run_tool({"install", (dir / "store").string(), (dir / "game").string()});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.output,
              "The manifest is not valid: files[0].path \"../escaped\" leaves the install folder.\n");
    // Seen from the game folder, "../escaped" is this path.
    EXPECT_FALSE(fs::exists(dir / "escaped"));
    // The game folder is not created either, so the manifest is checked before the first write.
    EXPECT_FALSE(fs::exists(dir / "game"));
}

TEST(InstallTool, CtrlCCancelsCleanlyWithExitCode130) {
    VTL_LINUX_ONLY("the chunk file is a named pipe, which a Windows folder cannot hold");
#ifndef _WIN32
    TempDir dir;
    // Chunk 0 of the file is a named pipe: the install waits on it until the test writes the bytes.
    const std::string bytes = "0123456789abcdefXYZ";
    // 19 bytes in chunks of 16 make two chunks, of 16 and 3 bytes. Only the first one is replaced
    // by the pipe.
    core::delivery::Manifest manifest = test::publish(dir / "store", {{"Data/x.MPQ", bytes}}, 16);
    const fs::path pipe_path = dir / "store" / core::delivery::chunk_path(manifest.files[0].chunks[0]);
    // mkfifo fails on a path that exists, so the published chunk has to go first.
    fs::remove(pipe_path);
    ASSERT_EQ(::mkfifo(pipe_path.c_str(), 0600), 0);
    platform::write_atomic(dir / "store/manifest.json", core::delivery::to_json(manifest));

    ConsoleChild child("vantorel-tool", {"install", (dir / "store").string(), (dir / "game").string()});
    const int writer = ::open(pipe_path.c_str(), O_WRONLY);  // returns once the install reads the chunk
    ASSERT_GE(writer, 0);
    child.press(ConsoleChild::Key::CtrlC);
    // The chunk arrives only once the tool has taken the Ctrl+C, so the install cannot finish first.
    ASSERT_NE(child.read_until("Cancelling...").find("Cancelling..."), std::string::npos) << child.output();
    // These are the right 16 bytes for chunk 0, so its digest matches and the cancel is the only
    // reason left for the install to stop.
    ASSERT_EQ(::write(writer, bytes.data(), 16), 16);
    ::close(writer);
    // 130 is the shell convention for a program ended by Ctrl+C: 128 plus 2, the number of SIGINT.
    EXPECT_EQ(child.wait(), 130) << child.output();
    EXPECT_NE(child.output().find("Cancelled."), std::string::npos) << child.output();
    EXPECT_FALSE(fs::exists(dir / "game/Data/x.MPQ"));
#endif
}

// Runs an install that is held on its first chunk until `key` arrives, so the key always lands
// mid-install, and checks that it stopped cleanly.
void _expect_key_cancels_install(ConsoleChild::Key key) {
    TempDir dir;
    // 10,000 bytes in chunks of 4096 make three chunks (4096, 4096 and 1808), so an install held
    // on the first still has most of the file ahead of it.
    const core::delivery::Manifest manifest =
        test::publish(dir / "store", {{"Data/x.MPQ", test::pattern(10'000, 7)}}, 4096);
    platform::write_atomic(dir / "store/manifest.json", core::delivery::to_json(manifest));

    ConsoleChild child("slow_install", {(dir / "store").string(), (dir / "game").string(), "hold"});
    // The key is pressed only after this word is seen; sent earlier, it could reach a program that
    // has not begun to install.
    ASSERT_NE(child.read_until("holding").find("holding"), std::string::npos) << child.output();
    child.press(key);
    EXPECT_EQ(child.wait(), 130) << child.output();
    EXPECT_NE(child.output().find("Cancelled."), std::string::npos) << child.output();
    EXPECT_EQ(child.output().find("finished"), std::string::npos) << child.output();
    EXPECT_FALSE(fs::exists(dir / "game/Data/x.MPQ"));  // Its unfinished ".part" goes on the next run.
}

TEST(InstallTool, CtrlCStopsAnInstallMidwayAndLeavesNoFile) {
    _expect_key_cancels_install(ConsoleChild::Key::CtrlC);
}

// A Windows console stops a program with Ctrl+Break too; the install takes it as Ctrl+C.
TEST(InstallTool, CtrlBreakStopsAnInstallLikeCtrlC) {
    // A check at run time instead of an #ifdef lets the call below compile on Linux as well.
    if (!test::WINDOWS_BUILD) GTEST_SKIP() << "a Linux console has no Ctrl+Break";
    VTL_SKIP_UNDER_WINE("GenerateConsoleCtrlEvent refuses CTRL_BREAK_EVENT (ERROR_INVALID_HANDLE)");
    _expect_key_cancels_install(ConsoleChild::Key::CtrlBreak);
}

TEST(InstallTool, AKilledInstallLeavesOldOrVerifiedFilesAndARerunCompletes) {
    TempDir dir;
    test::Files files;
    for (unsigned i = 0; i < 4; ++i)
        files.push_back({"Data/file" + std::to_string(i) + ".MPQ", test::pattern(64 * 1024, i)});
    // Each 64 KiB file is cut into 16 chunks of 4096 bytes, 64 in all, so there is a lot of work
    // left when the kill comes.
    const core::delivery::Manifest manifest = test::publish(dir / "store", files, 4096);
    platform::write_atomic(dir / "store/manifest.json", core::delivery::to_json(manifest));
    // The old files have the names and sizes of the new ones but other bytes (seeds 100 to 103
    // against 0 to 3). Only the content tells which one is on disk.
    for (unsigned i = 0; i < 4; ++i)
        test::write_file(dir / "game" / files[i].first, test::pattern(64 * 1024, 100 + i));

    {
        ConsoleChild child("slow_install", {(dir / "store").string(), (dir / "game").string(), "20"});
        ASSERT_NE(child.read_until("started").find("started"), std::string::npos) << child.output();
        child.kill();
        EXPECT_EQ(child.wait(), test::KILLED_EXIT_CODE) << child.output();
    }
    std::size_t replaced = 0;
    for (unsigned i = 0; i < 4; ++i) {
        const std::string now = test::read_file(dir / "game" / files[i].first);
        // A file that mixes old and new chunks equals neither side and fails here.
        EXPECT_TRUE(now == files[i].second || now == test::pattern(64 * 1024, 100 + i)) << files[i].first;
        // The comparison counts as 1 or 0, so this adds up the files that already have their new
        // content.
        replaced += now == files[i].second;
    }
    EXPECT_LT(replaced, 4u);  // it was stopped part-way

    // Whatever the killed process left in the folder must not block the next install or end up in
    // its files.
    const ToolRun rerun = test::run_tool({"install", (dir / "store").string(), (dir / "game").string()});
    ASSERT_EQ(rerun.code, 0) << rerun.output;
    for (const auto& [path, bytes] : files) EXPECT_EQ(test::read_file(dir / "game" / path), bytes) << path;
    // The rerun also has to clear away the unfinished .part files of the killed one.
    for (const auto& entry : fs::recursive_directory_iterator(dir / "game"))
        EXPECT_NE(entry.path().extension(), ".part") << entry.path();
}

// The files of the game folder and their bytes, the lock file left out.
std::map<std::string, std::string> _snapshot(const fs::path& game) {
    // Keys are relative paths with forward slashes on every platform. Files ending in .part are
    // included, so a refused install that merely began a download would show up as a difference;
    // folders are not recorded.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(game))
        if (entry.is_regular_file() && entry.path().filename() != ".vantorel-lock")
            files[entry.path().lexically_relative(game).generic_string()] = test::read_file(entry.path());
    return files;
}

TEST(InstallTool, ASecondInstallIntoAFolderInUseRefusesAndChangesNothing) {
    TempDir dir;
    test::Files files;
    for (unsigned i = 0; i < 4; ++i)
        files.push_back({"Data/file" + std::to_string(i) + ".MPQ", test::pattern(64 * 1024, i)});
    const core::delivery::Manifest manifest = test::publish(dir / "store", files, 4096);
    platform::write_atomic(dir / "store/manifest.json", core::delivery::to_json(manifest));
    for (unsigned i = 0; i < 4; ++i)
        test::write_file(dir / "game" / files[i].first, test::pattern(64 * 1024, 100 + i));
    // Under a game name there is only ever the old file or the verified new one.
    const auto only_old_or_verified = [&] {
        // Called while the first install is held, once before and once after the second one tries,
        // so neither of them may expose a half-written file.
        for (unsigned i = 0; i < 4; ++i) {
            const std::string now = test::read_file(dir / "game" / files[i].first);
            EXPECT_TRUE(now == files[i].second || now == test::pattern(64 * 1024, 100 + i)) << files[i].first;
        }
    };

    const fs::path gate = dir / "gate";
    // The thread writes this and the test reads it only after the join, so it needs no lock.
    int first_code = -1;
    std::thread first([&] {
        first_code = test::run_program("gated_install",
                                       {(dir / "store").string(), (dir / "game").string(), gate.string()},
                                       std::chrono::seconds(180))
                         .exit_code;
    });
    // The two processes talk through file names: "gate.held" appears when the first install has
    // stopped midway, and it goes on once "gate" exists.
    const bool held = test::eventually([&] { return fs::exists(gate.string() + ".held"); });
    if (!held) fs::create_directories(gate);  // Lets the first install end, whatever went wrong.
    ASSERT_TRUE(held);
    only_old_or_verified();
    // Taken while the first install stands still, so a difference found later can only come from
    // the second one.
    const auto before = _snapshot(dir / "game");

    const ToolRun second = test::run_tool({"install", (dir / "store").string(), (dir / "game").string()});
    EXPECT_EQ(second.code, 1) << second.output;
    EXPECT_NE(second.output.find("Another Vantorel is already working on " + (dir / "game").string() +
                                 ". Let it finish, then try again."),
              std::string::npos)
        << second.output;
    EXPECT_EQ(_snapshot(dir / "game"), before);
    only_old_or_verified();

    // This has to come before the join, which would otherwise wait for a program that is itself
    // waiting for the gate.
    fs::create_directories(gate);
    first.join();
    EXPECT_EQ(first_code, 0);
    for (const auto& [path, bytes] : files) EXPECT_EQ(test::read_file(dir / "game" / path), bytes) << path;
    // The folder is free again.
    const ToolRun third = test::run_tool({"install", (dir / "store").string(), (dir / "game").string()});
    // The files are all correct by now, so what this run shows is that the folder is no longer
    // refused.
    EXPECT_EQ(third.code, 0) << third.output;
}

}  // namespace
}  // namespace vtl::tools
