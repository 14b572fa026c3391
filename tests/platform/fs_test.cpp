/*
 * Checks the file-writing functions: replacing a target through a temporary file, creating a file
 * only where none is, and filling one in place. Each test works in its own TempDir and plants an
 * obstacle there, such as a link, a folder, a read-only file or a HeldFile, which blocks its file
 * for as long as the object lives. Besides the error, the tests look at what is left on disk,
 * since a refused write must not change the target.
 */
#include "platform/fs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "support/expect_throw.h"
#include "support/temp_dir.h"
#include "support/wine.h"

namespace vtl::platform {

namespace fs = std::filesystem;

namespace {

using test::TempDir;

TEST(WriteAtomic, ReplacesTargetAndLeavesNoTemporaryFile) {
    TempDir dir;
    const auto target = dir / "settings.json";
    test::write_file(target, "old");
    write_atomic(target, "new", ".tmp");
    EXPECT_EQ(test::read_file(target), "new");
    // The temporary name is the target's name plus the given suffix, here settings.json.tmp in the
    // same folder.
    EXPECT_FALSE(fs::exists(dir / "settings.json.tmp"));
}

TEST(WriteAtomic, NeverWritesThroughALinkPlantedAtTheTemporaryName) {
    VTL_SKIP_UNDER_WINE("symbolic links cannot be created");
    TempDir dir;
    const auto outside = dir / "outside.txt";
    test::write_file(outside, "keep");
    // Simply opening the temporary name for writing would follow this link and overwrite
    // outside.txt.
    fs::create_symlink(outside, dir / "settings.json.tmp");
    write_atomic(dir / "settings.json", "new", ".tmp");
    EXPECT_EQ(test::read_file(outside), "keep");
    EXPECT_EQ(test::read_file(dir / "settings.json"), "new");
}

TEST(WriteAtomic, ReplacesALeftoverTemporaryFile) {
    TempDir dir;
    // The leftover is longer than the new content, so writing over it without truncating would
    // leave its tail behind "new".
    test::write_file(dir / "settings.json.tmp", "a longer leftover from an earlier run");
    write_atomic(dir / "settings.json", "new", ".tmp");
    EXPECT_EQ(test::read_file(dir / "settings.json"), "new");
    EXPECT_FALSE(fs::exists(dir / "settings.json.tmp"));
}

// Replaces `target` with a new file and expects a refusal; the target keeps its content.
void _expect_refused(const TempDir& dir, const fs::path& target) {
    // Written again for each call, so that every target is tried with a source that exists.
    test::write_file(dir / "new", "x");
    test::expect_system_error([&] { replace_file(dir / "new", target); }, is_refusal);
}

TEST(ReplaceFile, RefusesLikeWindowsForFolderAndHeldTargets) {
    TempDir dir;
    fs::create_directory(dir / "folder");
    test::write_file(dir / "held", "h");
    HeldFile held(dir / "held");

    for (const char* name : {"folder", "held"}) {
        SCOPED_TRACE(name);
        _expect_refused(dir, dir / name);
    }
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    // A hold must not show up as read-only, so that the two reasons for a refusal can be told
    // apart.
    EXPECT_FALSE(is_read_only(dir / "held"));
}

TEST(ReplaceFile, RefusesReadOnlyTarget) {
    VTL_SKIP_UNDER_WINE("MoveFileEx replaces a read-only file");
    TempDir dir;
    test::write_file(dir / "readonly", "r");
    // Taking all permissions away and adding the owner's read leaves mode 0400 on Linux. The
    // folder stays writable, so a plain rename() there would still replace the file; the refusal
    // has to come from replace_file.
    fs::permissions(dir / "readonly", fs::perms::all, fs::perm_options::remove);
    fs::permissions(dir / "readonly", fs::perms::owner_read, fs::perm_options::add);
    ASSERT_TRUE(is_read_only(dir / "readonly"));
    _expect_refused(dir, dir / "readonly");
    EXPECT_EQ(test::read_file(dir / "readonly"), "r");
}

TEST(ReplaceFile, SucceedsOnceTheHoldIsReleased) {
    TempDir dir;
    test::write_file(dir / "new", "new");
    test::write_file(dir / "game.exe", "old");
    { HeldFile held(dir / "game.exe"); }
    // The hold was taken and dropped within the braces above, so it must leave nothing behind that
    // still blocks the target.
    replace_file(dir / "new", dir / "game.exe");
    EXPECT_EQ(test::read_file(dir / "game.exe"), "new");
}

TEST(ReplaceFile, WaitsOutABriefHoldLikeAScannersRead) {
    TempDir dir;
    test::write_file(dir / "new", "new");
    test::write_file(dir / "Wow.exe", "old");
    auto held = std::make_unique<HeldFile>(dir / "Wow.exe");
    std::promise<void> replacing;
    std::thread scanner([&, started = replacing.get_future()]() mutable {
        // The 100 ms count from the main thread's signal, not from the thread's start; otherwise
        // the hold could be gone before the replacement begins and nothing would be waited out.
        started.wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // Well inside the two seconds.
        held.reset();
    });
    replacing.set_value();
    // The macro catches an exception, so join() is still reached; destroying a joinable thread
    // would end the whole test program.
    EXPECT_NO_THROW(replace_file(dir / "new", dir / "Wow.exe"));
    scanner.join();
    EXPECT_EQ(test::read_file(dir / "Wow.exe"), "new");
}

TEST(WriteNewFile, CreatesOnlyWhereNothingIsYet) {
    VTL_SKIP_UNDER_WINE("symbolic links cannot be created");
    TempDir dir;
    write_new_file(dir / "new", "bytes");
    EXPECT_EQ(test::read_file(dir / "new"), "bytes");

    test::write_file(dir / "target", "kept");
    std::filesystem::create_symlink(dir / "target", dir / "link");
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
    // "new" exists from the first call. "dangling" is the subtle case: a check that follows links
    // finds nothing there, and the write would then create "nowhere".
    for (const char* name : {"new", "link", "dangling"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(write_new_file(dir / name, "other"), std::system_error);
    }
    EXPECT_EQ(test::read_file(dir / "target"), "kept");
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
}

TEST(WritePrivateFile, CreatesAFileOfTheOwnersAloneWhereNothingIsYet) {
    TempDir dir;
    write_private_file(dir / "realm.key", "secret\n");
    EXPECT_EQ(test::read_file(dir / "realm.key"), "secret\n");
    // The exact mode, 0600, is compared on Linux only; on Windows these permission bits do not
    // describe who may read the file.
    if (!test::WINDOWS_BUILD) {
        EXPECT_EQ(std::filesystem::status(dir / "realm.key").permissions(),
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    EXPECT_THROW(write_private_file(dir / "realm.key", "other"), std::system_error);
    EXPECT_EQ(test::read_file(dir / "realm.key"), "secret\n");
}

TEST(OverwriteFile, FillsAFileInPlaceButNotALinkAFolderOrAHeldFile) {
    VTL_SKIP_UNDER_WINE("symbolic links cannot be created");
    TempDir dir;
    test::write_file(dir / "file", std::string(100'000, 'x'));
    overwrite_file(dir / "file", ' ');
    // The length must stay at 100,000 bytes: the content is replaced, and the file is neither cut
    // short nor extended.
    EXPECT_EQ(test::read_file(dir / "file"), std::string(100'000, ' '));

    test::write_file(dir / "target", "kept");
    std::filesystem::create_symlink(dir / "target", dir / "link");
    std::filesystem::create_directory(dir / "folder");
    test::write_file(dir / "held", "held");
    HeldFile held(dir / "held");
    // "missing" belongs here because the function only fills files that exist and must not create
    // one.
    for (const char* name : {"link", "folder", "held", "missing"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(overwrite_file(dir / name, ' '), std::system_error);
    }
    EXPECT_EQ(test::read_file(dir / "target"), "kept");
    EXPECT_EQ(test::read_file(dir / "held"), "held");
    // The loop above already expects this call to throw; here its error code is checked to count
    // as a refusal.
    try {
        overwrite_file(dir / "held", ' ');
    } catch (const std::system_error& e) {
        EXPECT_TRUE(is_refusal(e.code())) << e.what();
    }
}

}  // namespace
}  // namespace vtl::platform
