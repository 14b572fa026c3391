/*
 * Checks how a game folder is surveyed, filled and tidied against a manifest, with real temporary
 * folders and a local chunk store. A test publishes a few short files, puts the game folder into
 * some starting state, then runs survey to learn which files need work or install to build them.
 * Files grow chunk by chunk under a name ending in .part beside the real one, so the assertions
 * look at both names. Failures are told apart by exception type and text. The cleanup_parts test
 * at the end uses hand-made records and needs neither a store nor an installer.
 */
#include "core/delivery/installer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>

#include "platform/fs.h"
#include "support/content.h"
#include "support/expect_throw.h"
#include "support/other_user.h"
#include "support/temp_dir.h"
#include "support/wine.h"

namespace vtl::core::delivery {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

constexpr std::uint64_t CS = 16;  // Small chunks keep multi-chunk files tiny.

// A chunk store and an install folder, with a manifest of `files` published into the store.
struct Folders {
    // The store must be declared before the manifest: members are initialised in this order, and
    // the manifest's initialiser publishes into store.path().
    TempDir store;
    TempDir game;
    Manifest manifest;

    explicit Folders(const test::Files& files) : manifest(test::publish(store.path(), files, CS)) {}
    // Builds a new installer over the same two folders at each call, so a test can first damage
    // the store or edit the manifest. A test that needs cancel or figures has to keep one
    // installer in a variable.
    Installer installer(std::size_t workers = 6) const {
        return Installer(manifest, game.path(), std::make_shared<LocalSource>(store.path()), workers);
    }
    std::string on_disk(const std::string& path) const { return test::read_file(game / path); }
    const FileRecord& file(std::size_t i) const { return manifest.files[i]; }
};

std::vector<std::string> _paths(const std::vector<FileRecord>& files) {
    std::vector<std::string> out;
    for (const FileRecord& file : files) out.push_back(file.path);
    return out;
}

// "f1000", "f1001", ...: names that sort in their numeric order.
std::string _numbered(std::size_t i) {
    // Starting at 1000 keeps the number at four digits for i below 9000, so text order and numeric
    // order agree.
    std::string name = "f";
    name += std::to_string(1000 + i);
    return name;
}

// With 16-byte chunks these are 3 chunks (16, 16 and 8 bytes), 1 chunk and none: 56 bytes in 4
// chunks. The empty file has nothing to fetch but still has to be created.
test::Files _three() {
    return {{"Data/common.MPQ", test::pattern(40, 1)}, {"Wow.exe", test::pattern(16, 2)}, {"empty.txt", ""}};
}

TEST(Installer, InstallsEveryFileThenSurveyFindsNothingToDo) {
    Folders s(_three());
    Installer installer = s.installer();
    auto [todo, correct] = installer.survey();
    EXPECT_EQ(todo.size(), 3u);
    EXPECT_EQ(correct, 0u);
    EXPECT_EQ(installer.install(todo), 3u);
    for (const auto& [path, bytes] : _three()) EXPECT_EQ(s.on_disk(path), bytes) << path;
    EXPECT_FALSE(fs::exists(s.game / "Data/common.MPQ.part"));
    // A second installer does this survey, so the result comes from what is on disk and not from
    // anything the first one remembered.
    auto [again, correct_now] = s.installer().survey();
    EXPECT_TRUE(again.empty());
    EXPECT_EQ(correct_now, 3u);
}

// The manifest's spelling and the spelling on disk differ in folders as well as file names. An
// installer that matched names exactly would build a second tree beside the first, which the last
// two checks rule out.
TEST(Installer, ChecksAndRebuildsTheFilesWhereTheyStandWhateverTheirLetterCase) {
    VTL_LINUX_ONLY("Windows' file systems ignore letter case themselves");
    Folders s({{"Data/common.MPQ", test::pattern(40, 1)},
               {"Data/enUS/locale-enUS.MPQ", test::pattern(20, 2)},
               {"Wow.exe", test::pattern(16, 3)}});
    test::write_file(s.game / "data/common.MPQ", test::pattern(40, 1));  // right, in another case
    test::write_file(s.game / "data/enus/LOCALE-ENUS.MPQ", "damaged");   // wrong, in another case
    test::write_file(s.game / "wow.exe", test::pattern(16, 3));
    Installer installer = s.installer();
    auto [todo, correct] = installer.survey();
    EXPECT_EQ(_paths(todo), std::vector<std::string>{"Data/enUS/locale-enUS.MPQ"});
    EXPECT_EQ(correct, 2u);
    EXPECT_EQ(installer.install(todo), 1u);
    EXPECT_EQ(test::read_file(s.game / "data/enus/LOCALE-ENUS.MPQ"), test::pattern(20, 2));
    EXPECT_FALSE(fs::exists(s.game / "Data"));
    EXPECT_FALSE(fs::exists(s.game / "Wow.exe"));
}

// One file for each way to be wrong: b is 6 bytes where 5 are due, c has the right 7 bytes in
// length but another digest, and d is a folder. Only a and e count as correct.
TEST(Installer, SurveyFindsMissingWrongSizeAndChangedFilesInManifestOrder) {
    Folders s({{"a", "alpha"}, {"b", "bravo"}, {"c", "charlie"}, {"d", "delta"}, {"e", ""}});
    test::write_file(s.game / "a", "alpha");    // correct
    test::write_file(s.game / "b", "bravo!");   // wrong size
    test::write_file(s.game / "c", "CHARLIE");  // right size, other content
    fs::create_directories(s.game / "d");       // a folder where a file belongs
    test::write_file(s.game / "e", "");         // correct and empty
    // One worker and several must give the same list: the order follows the manifest, not which
    // thread finishes first.
    for (std::size_t workers : {1, 4}) {
        SCOPED_TRACE(workers);
        auto [todo, correct] = s.installer(workers).survey();
        EXPECT_EQ(_paths(todo), (std::vector<std::string>{"b", "c", "d"}));
        EXPECT_EQ(correct, 2u);
    }
}

TEST(Installer, SurveyReportsEveryHundredthFileAndTheLast) {
    test::Files files;
    for (std::size_t i = 0; i < 250; ++i) files.push_back({_numbered(i), std::to_string(i)});
    Folders s(files);
    std::vector<std::size_t> seen;
    // The callback appends to a plain vector without a lock, so this relies on the survey making
    // its calls one at a time and in rising order.
    s.installer(4).survey([&](std::size_t i, std::size_t n, const std::string& path) {
        EXPECT_EQ(n, 250u);
        // The reported position counts from 1 while the names count from 0: position 101 goes with
        // f1100.
        EXPECT_EQ(path, _numbered(i - 1));
        seen.push_back(i);
    });
    EXPECT_EQ(seen, (std::vector<std::size_t>{1, 101, 201, 250}));
}

// With 120 files the reports would be 1, 101 and 120. Cancelling inside the second one must stop
// the survey before the last, so 120 is missing from the list.
TEST(Installer, CancelDuringSurveyStopsBeforeTheNextFile) {
    test::Files files;
    for (std::size_t i = 0; i < 120; ++i) files.push_back({_numbered(i), "x"});
    Folders s(files);
    Installer installer = s.installer();
    std::vector<std::size_t> seen;
    test::expect_throw<Cancelled>(
        [&] {
            installer.survey([&](std::size_t i, std::size_t, const std::string&) {
                seen.push_back(i);
                if (i == 101) installer.cancel();
            });
        },
        "cancelled");
    EXPECT_EQ(seen, (std::vector<std::size_t>{1, 101}));
    // A cancelled installer refuses all further work.
    test::expect_throw<Cancelled>([&] { installer.install(s.manifest.files); }, "cancelled");
    EXPECT_FALSE(fs::exists(s.game / "f1000"));
}

TEST(Installer, SurveyNamesAGameFileTheAccountCannotRead) {
    VTL_LINUX_ONLY("POSIX permissions");
    Folders s(test::Files{{"a", "alpha"}, {"Data/patch-2.MPQ", "patch"}});
    test::let_others_through(s.game.path());
    // Same length as the published "patch", so the size cannot settle the matter and the survey
    // has to open the file, which the permissions set next forbid.
    test::write_file(s.game / "Data/patch-2.MPQ", "PATCH");
    fs::permissions(s.game / "Data/patch-2.MPQ", fs::perms::none);
    // Turns the outcome into a string, so that the same function can run here or under another
    // account and hand back its answer as text.
    const auto survey = [&]() -> std::string {
        try {
            s.installer().survey();
        } catch (const UnreadableFile& e) {
            return e.what();
        }
        return "no UnreadableFile";
    };
    // A privileged account reads files whatever their permissions, so the survey then runs as
    // another user. If that run yields nothing, "no answer" makes the comparison below fail.
    const std::string said =
        test::can_switch_user() ? test::answer_as_nobody(survey).value_or("no answer") : survey();
    EXPECT_EQ(
        said,
        "Data/patch-2.MPQ in the game folder cannot be read with your account. Give your account access to "
        "it, then try again.");
}

TEST(Installer, EmptyTodoReturnsZeroWithoutProgress) {
    Folders s(_three());
    int calls = 0;
    // The generic lambda accepts whatever arguments the progress callback gets, since only the
    // number of calls matters here.
    EXPECT_EQ(s.installer().install({}, [&](auto...) { ++calls; }), 0u);
    EXPECT_EQ(calls, 0);
}

TEST(Installer, ReportsProgressAfterEveryChunkWithGrowingTotals) {
    Folders s(_three());
    std::vector<std::uint64_t> done;
    // Two workers may finish chunks of the two files in either order, so the test asks only that
    // the byte count grows strictly from call to call and ends at the total, not which file comes
    // when.
    s.installer(2).install(s.manifest.files,
                           [&](std::uint64_t d, std::uint64_t total, const std::string& path, double rate) {
                               EXPECT_EQ(total, 56u);
                               EXPECT_NE(path, "empty.txt");
                               EXPECT_GT(rate, 0.0);
                               EXPECT_TRUE(done.empty() || d > done.back());
                               done.push_back(d);
                           });
    EXPECT_EQ(done.size(), 4u);  // 3 chunks of common.MPQ, 1 of Wow.exe, none of the empty file
    EXPECT_EQ(done.back(), 56u);
}

TEST(Installer, ReplacesOldContentAndCreatesFolders) {
    Folders s(_three());
    // The old file is longer than the 16 new bytes, so writing over it without cutting it off
    // would leave a tail that the comparison catches.
    test::write_file(s.game / "Wow.exe", "an older executable, longer than the new one");
    s.installer().install(s.manifest.files);
    EXPECT_EQ(s.on_disk("Wow.exe"), test::pattern(16, 2));
    EXPECT_EQ(s.on_disk("empty.txt"), "");
}

TEST(Installer, RefusesAChunkThatFailsVerificationAndKeepsTheOldFile) {
    struct Case {
        const char* name;
        std::string stored;
    };
    const std::string bytes = test::pattern(40, 9);
    // Three ways for a 16-byte chunk to be wrong: right length with other content, one byte too
    // few (15), and the right bytes with one too many (17).
    const Case cases[] = {{"other bytes", std::string(16, 'z')},
                          {"short", bytes.substr(16, 15)},
                          {"long", bytes.substr(16, 16) + "!"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folders s({{"Data/x.MPQ", bytes}});
        // A chunk's place in the store comes from the digest of its right content. Writing other
        // bytes to that place makes the source deliver them under the expected digest.
        test::write_file(s.store / chunk_path(s.file(0).chunks[1]), c.stored);
        test::write_file(s.game / "Data/x.MPQ", "old");
        test::expect_throw<ChunkError>(
            [&] { s.installer().install(s.manifest.files); },
            "Part of Data/x.MPQ (version " + s.manifest.version + ", chunk 1 " +
                s.file(0).chunks[1].substr(0, 12) +
                ") arrived damaged from the realm's download server. Try again in a few minutes; if it "
                "keeps failing, tell the realm.");
        // The real name must not be touched until the new file is complete, so a failed download
        // leaves the player with the old file.
        EXPECT_EQ(s.on_disk("Data/x.MPQ"), "old");
        // The assembly file stays for the next cleanup.
        EXPECT_TRUE(fs::exists(s.game / "Data/x.MPQ.part"));
        EXPECT_EQ(cleanup_parts(s.game.path(), s.manifest.files), 1u);
    }
}

// Chunks are written into the assembly file as they arrive: one that turns out too long never reaches
// the chunk after it, which an interrupted run left in place and the next run still uses.
TEST(Installer, AChunkThatArrivesTooLongLeavesTheNextChunkInPlace) {
    const std::string bytes = test::pattern(48, 9);
    Folders s({{"Data/x.MPQ", bytes}});
    // Bytes 0 to 31 are filler that matches neither chunk 0 nor chunk 1; bytes 32 to 47 are the
    // real chunk 2.
    const std::string kept = std::string(32, 'q') + bytes.substr(32);  // only chunk 2 is right
    test::write_file(s.game / "Data/x.MPQ.part", kept);
    // The stored chunk 1 is 20 bytes: the right 16 and four more. Written in full at offset 16 it
    // would run to offset 36 and spoil the first four bytes of chunk 2.
    test::write_file(s.store / chunk_path(s.file(0).chunks[1]), bytes.substr(16, 16) + "!!!!");
    test::expect_throw<ChunkError>([&] { s.installer(1).install(s.manifest.files); },
                                   "Part of Data/x.MPQ (version ...");
    EXPECT_EQ(test::read_file(s.game / "Data/x.MPQ.part").substr(32), bytes.substr(32));

    // With the store mended, the second run needs only chunk 1. It should take the other 32 of the
    // 48 bytes from the assembly file.
    test::write_file(s.store / chunk_path(s.file(0).chunks[1]), bytes.substr(16, 16));
    Installer again = s.installer(1);
    again.install(s.manifest.files);
    EXPECT_EQ(s.on_disk("Data/x.MPQ"), bytes);
    EXPECT_EQ(again.figures().reused, 32u);  // chunk 2, and chunk 0 that the failed run placed
}

TEST(Installer, AMissingChunkFailsWithTheFileSystemsOwnError) {
    Folders s(test::Files{{"a", "alpha"}});
    fs::remove(s.store / chunk_path(s.file(0).chunks[0]));
    try {
        s.installer().install(s.manifest.files);
        ADD_FAILURE() << "install succeeded";
    } catch (const ChunkError& e) {
        // This handler stands first so that a ChunkError is reported as a failure even if it
        // derives from system_error. A ChunkError blames the delivered data, whereas here the
        // store has no file to read.
        ADD_FAILURE() << "a ChunkError: " << e.what();
    } catch (const std::system_error&) {
    }
}

TEST(Installer, RefusesAnAssembledFileThatDoesNotMatchTheManifest) {
    Folders s(test::Files{{"a", "alpha"}});
    // Only the digest of the whole file is changed, so its single chunk still passes its own check
    // and the final comparison has to catch the difference. Here the assembly file is removed,
    // unlike after a damaged chunk, where it stays.
    s.manifest.files[0].sha256 = sha256("other");
    test::expect_throw<ChunkError>([&] { s.installer().install(s.manifest.files); },
                                   "a: assembled file does not match the manifest");
    EXPECT_FALSE(fs::exists(s.game / "a"));
    EXPECT_FALSE(fs::exists(s.game / "a.part"));
}

TEST(Installer, ReadOnlyFileAndFolderInTheWayFailWithTheirOwnMessages) {
    struct Case {
        const char* name;
        std::function<void(const TempDir&)> prepare;
        const char* message;
    };
    const Case cases[] = {
        {"read-only",
         [](const TempDir& game) {
             test::write_file(game / "Data/x.MPQ", "old");
             fs::permissions(game / "Data/x.MPQ", fs::perms::owner_read | fs::perms::group_read);
         },
         "Data/x.MPQ: the file is marked read-only. Clear that in its Properties, then try again."},
        {"folder", [](const TempDir& game) { fs::create_directories(game / "Data/x.MPQ/inner"); },
         "Data/x.MPQ: a folder with that name is in the way. Move it out of the game folder, then try "
         "again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Wine 8 replaces a read-only file; Linux and Windows refuse.
        if (std::string_view(c.name) == "read-only" && test::under_wine()) continue;
        // Fresh folders for each case, since the first leaves a read-only file at the very path
        // where the second needs a folder.
        Folders s(test::Files{{"Data/x.MPQ", "new content"}});
        c.prepare(s.game);
        test::expect_throw<ChunkError>([&] { s.installer().install(s.manifest.files); }, c.message);
        // Nothing may be left under the assembly name when the target cannot be replaced.
        EXPECT_FALSE(fs::exists(s.game / "Data/x.MPQ.part"));
    }
}

TEST(Installer, OneHeldFileIsReportedAfterEveryOtherFileIsInPlace) {
    Folders s(_three());
    test::write_file(s.game / "Wow.exe", "running");
    // Keeps the file in use until the end of the test, so it must stay in scope while install
    // runs.
    platform::HeldFile held(s.game / "Wow.exe");
    test::expect_throw<FilesInUse>(
        [&] { s.installer().install(s.manifest.files); },
        "1 file could not be replaced because it is in use: Wow.exe. Close the game "
        "completely, then try again.");
    // Wow.exe stands second in the list, yet its neighbours are still installed: a held file is
    // noted and reported at the end instead of stopping the run.
    EXPECT_EQ(s.on_disk("Wow.exe"), "running");
    EXPECT_EQ(s.on_disk("Data/common.MPQ"), test::pattern(40, 1));
    EXPECT_FALSE(fs::exists(s.game / "Wow.exe.part"));
}

TEST(Installer, SevenHeldFilesNameTheFirstFiveWithoutRegardToCase) {
    test::Files files;
    // Sorted without regard to case these are A, B, c, D, e, f, g: five are named and 7 - 5 = 2
    // are counted. A plain byte order would put D before c.
    for (const char* name : {"g", "B", "e", "A", "f", "c", "D"})
        files.push_back({name, std::string(name) + " is new"});
    Folders s(files);
    std::vector<platform::HeldFile> held;
    for (const auto& [path, bytes] : files) {
        test::write_file(s.game / path, "old");
        held.emplace_back(s.game / path);
    }
    test::expect_throw<FilesInUse>(
        [&] { s.installer(3).install(s.manifest.files); },
        "7 files could not be replaced because they are in use: A, B, c, D, e and 2 "
        "more. Close the game completely, then try again.");
}

// Each file fails in its own way: a is in use, b has a damaged chunk and c has a folder in its
// place. The error for b wins because b comes before c, and a real failure outranks files that are
// merely in use.
TEST(Installer, TheFirstFailedFileInListOrderIsRaisedAndInUseFilesAreNotReported) {
    Folders s({{"a", "alpha"}, {"b", "bravo"}, {"c", "charlie"}});
    test::write_file(s.game / "a", "held");
    platform::HeldFile held(s.game / "a");
    test::write_file(s.store / chunk_path(s.file(1).chunks[0]), "bravO");
    fs::create_directories(s.game / "c");
    test::expect_throw<ChunkError>([&] { s.installer(1).install(s.manifest.files); },
                                   "Part of b (version ...");
}

TEST(Installer, CancelStopsRunningFilesBeforeTheirNextChunk) {
    Folders s({{"big", test::pattern(160, 4)}, {"later", "x"}});
    Installer installer = s.installer(1);
    // The first progress call cancels, after 1 of the 10 chunks of "big". With a single worker
    // "later" has not been started by then, so no trace of it may appear.
    test::expect_throw<Cancelled>(
        [&] { installer.install(s.manifest.files, [&](auto...) { installer.cancel(); }); }, "cancelled");
    EXPECT_EQ(fs::file_size(s.game / "big.part"), CS);  // one chunk written, then stopped
    EXPECT_FALSE(fs::exists(s.game / "big"));
    EXPECT_FALSE(fs::exists(s.game / "later"));
}

TEST(Installer, NeverWritesOutsideTheFolderForAHandMadeRecord) {
    TempDir store;
    TempDir outer;
    // The game folder lies inside another temporary folder, so a path that climbs one level up
    // would land where the test can see it and where it is cleared away afterwards.
    fs::create_directories(outer / "game");
    Manifest manifest = test::publish(store.path(), {{"x", "escape"}}, CS);
    // Changed after publishing, so the record never passes through parse_manifest and its path
    // checks. Install and survey must each refuse it themselves.
    manifest.files[0].path = "../escaped";
    Installer installer(manifest, outer / "game", std::make_shared<LocalSource>(store.path()));
    EXPECT_THROW(installer.install(manifest.files), ManifestError);
    EXPECT_THROW(installer.survey(), ManifestError);
    EXPECT_FALSE(fs::exists(outer / "escaped"));
    EXPECT_FALSE(fs::exists(outer / "escaped.part"));
}

TEST(Installer, NeverWritesThroughALinkLeftWhereTheAssemblyFileGoes) {
    VTL_SKIP_UNDER_WINE("symbolic links cannot be created");
    TempDir outside;
    test::write_file(outside / "system.dll", "precious");
    Folders s(test::Files{{"Wow.exe", "new executable"}});
    // Opening this name for writing in the ordinary way would follow the link and overwrite
    // system.dll. Moving the link into place would also turn Wow.exe into a link, which the test
    // checks as well.
    fs::create_symlink(outside / "system.dll", s.game / "Wow.exe.part");
    s.installer().install(s.manifest.files);
    EXPECT_EQ(test::read_file(outside / "system.dll"), "precious");
    EXPECT_FALSE(fs::is_symlink(s.game / "Wow.exe"));
    EXPECT_EQ(s.on_disk("Wow.exe"), "new executable");
}

TEST(CleanupParts, RemovesOnlyTheAssemblyFilesOfTheManifestsPaths) {
    TempDir game;
    std::vector<FileRecord> files;
    // Only the path of each record is filled in, so cleanup has to work without sizes or digests.
    for (const char* path : {"a", "Data/b.MPQ", "Data/enUS/deep/c", "Data/folder", "Data/linked/d"}) {
        FileRecord file;
        file.path = path;
        files.push_back(file);
    }
    // The first three belong to manifest paths and make up the expected count. A.PART is not among
    // the names checked below, because on a file system that ignores case it is the same file as
    // a.part.
    for (const char* name : {"a.part", "Data/b.MPQ.part", "Data/enUS/deep/c.part", "movie.mkv.part",
                             "Data/other.part", "A.PART", "keep.txt"})
        test::write_file(game / name, "x");
    // Data/folder is a manifest path, but its .part name is a folder here. Cleanup removes files
    // only, so it must stay.
    fs::create_directories(game / "Data/folder.part");
    EXPECT_EQ(cleanup_parts(game.path(), files), 3u);
    EXPECT_FALSE(fs::exists(game / "Data/enUS/deep/c.part"));
    for (const char* kept : {"movie.mkv.part", "Data/other.part", "keep.txt", "Data/folder.part"})
        EXPECT_TRUE(fs::exists(game / kept)) << kept;
    EXPECT_EQ(cleanup_parts(game / "absent", files), 0u);
#ifndef _WIN32
    // A folder on the way that is a link leads out of the game folder: nothing there is touched.
    TempDir outside;
    test::write_file(outside / "d.part", "theirs");
    fs::create_directory_symlink(outside.path(), game / "Data/linked");
    // The first cleanup has already removed the three real assembly files, so the only candidate
    // left is d.part behind the link, and a count of 0 shows it was passed over.
    EXPECT_EQ(cleanup_parts(game.path(), files), 0u);
    EXPECT_EQ(test::read_file(outside / "d.part"), "theirs");
#endif
}

}  // namespace
}  // namespace vtl::core::delivery
