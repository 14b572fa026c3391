/*
 * Tests snapshots of a game's WTF settings folder, their restoring and pruning, and the import of
 * settings from a ZIP. The store keeps a JSON record for each snapshot and the file contents apart
 * from it as objects found by their SHA-256, so counting objects shows what snapshots share. Most
 * tests build a Game, take a snapshot, alter the tree and compare its bytes after a restore or
 * import. Both of those first snapshot the present tree, and its id comes back as undo_id.
 * OtherSnapshot brings in a second process that holds the store's lock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/text.h"
#include "core/snapshots/export.h"
#include "core/snapshots/import.h"
#include "core/snapshots/restore.h"
#include "core/snapshots/store.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/sha256.h"
#include "support/eventually.h"
#include "support/expect_throw.h"
#include "support/fake_wow.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/zip_craft.h"

namespace vtl::core::snapshots {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using namespace std::chrono_literals;

// The size limit handed to take, restore and import. It is far above what these small trees need,
// so pruning by size plays no part unless a test passes a smaller limit.
constexpr std::uint64_t LIMIT = 500ull * 1024 * 1024;

// A game folder with a WTF tree of two accounts; every file written an hour ago, so that a snapshot
// trusts what it recorded of them.
struct Game {
    // Must stay the first member: root and store are built from it, and it has to outlive their
    // use.
    TempDir dir;
    fs::path root = dir / "game";
    fs::path store = dir / "store";
    // Keys are paths relative to WTF. The map holds the original contents and is what tests
    // compare with after a restore; put does not update it, so a test that wants another original
    // has to change both.
    std::map<std::string, std::string> files = {
        {"Config.wtf", "SET realmList \"127.0.0.1\"\r\n"},
        {"Account/ALPHA/bindings-cache.wtf", "bind X"},
        {"Account/ALPHA/SavedVariables/Atlas.lua", "Atlas = {}"},
        {"Account/ALPHA/Vantorel/Thrall/AddOns.txt", "Atlas: enabled\r\n"},
        {"Account/ALPHA/Vantorel/Thrall/macros-cache.txt", "MACRO 1"},
        {"Account/ALPHA/Vantorel/Jaina/layout-local.txt", "layout"},
        {"Account/BETA/Vantorel/Sylvanas/AddOns.txt", "Other: enabled\r\n"},
    };

    Game() {
        for (const auto& [path, bytes] : files) put(path, bytes);
    }
    fs::path wtf(std::string_view rel) const { return root / "WTF" / path_from_utf8(rel); }
    // The time is set after the write, since writing would move it to now again. An age of 0s
    // leaves a file as fresh as one just written.
    void put(std::string_view rel, std::string_view bytes, std::chrono::seconds age = 3600s) const {
        test::write_file(wtf(rel), bytes);
        fs::last_write_time(wtf(rel), fs::file_time_type::clock::now() - age);
    }
    std::string read(std::string_view rel) const { return test::read_file(wtf(rel)); }
    Taken take(std::string_view reason = "play") const { return snapshots::take(store, root, reason, LIMIT); }
    // Objects lie in subfolders, so folders are met on the way and must not be counted. The
    // iterator throws if the objects folder does not exist, so a snapshot has to be taken before
    // this is called.
    std::size_t objects() const {
        std::size_t n = 0;
        for (const auto& e : fs::recursive_directory_iterator(store / "objects")) n += e.is_regular_file();
        return n;
    }
    // Every file changed in place and one new file in each folder.
    void change_everything() const {
        // The longer content and the age of 10 seconds instead of an hour make both size and write
        // time differ from what a snapshot recorded.
        for (const auto& [path, bytes] : files) put(path, bytes + " changed", 10s);
        // These five files are in no earlier snapshot, so a restore has to remove those inside its
        // scope. The import test counts on there being five.
        for (const char* extra : {"new.txt", "Account/ALPHA/new.txt", "Account/ALPHA/Vantorel/Thrall/new.txt",
                                  "Account/ALPHA/Vantorel/Jaina/new.txt", "Account/BETA/new.txt"})
            put(extra, "new", 10s);
    }
};

TEST(Snapshots, TwentySnapshotsWithOneFileChangingStoreOnlyThatFilesVersions) {
    Game game;
    const Taken first = game.take();
    ASSERT_FALSE(first.id.empty());
    EXPECT_EQ(first.stored, game.files.size());
    for (int n = 1; n < 20; ++n) {
        // Each version is dated one second after the one before, from 3599 seconds old down to
        // 3581. Versions 1 to 9 have the same length, so their size alone would not show the
        // change.
        game.put("Account/ALPHA/SavedVariables/Atlas.lua", "Atlas = {" + std::to_string(n) + "}",
                 3600s - 1s * n);
        const Taken taken = game.take();
        EXPECT_FALSE(taken.unchanged);
        EXPECT_EQ(taken.stored, 1u) << "snapshot " << n;
    }
    // Seven files from the first snapshot and 19 further versions of Atlas.lua make 26 objects;
    // the six unchanged files are shared by all twenty records.
    EXPECT_EQ(game.objects(), game.files.size() + 19);
    const Listing listing = list(game.store);
    ASSERT_EQ(listing.snapshots.size(), 20u);
    EXPECT_TRUE(listing.damaged.empty());
    EXPECT_EQ(listing.snapshots.back().id, first.id);  // newest first
}

TEST(Snapshots, AnUnchangedTreeAddsNoSnapshotAndNoObject) {
    Game game;
    const Taken first = game.take();
    // Another reason does not make a new snapshot when the contents are the same; the id of the
    // existing one is returned instead.
    const Taken again = game.take("addon_install");
    EXPECT_TRUE(again.unchanged);
    EXPECT_EQ(again.id, first.id);
    EXPECT_EQ(again.stored, 0u);
    EXPECT_EQ(list(game.store).snapshots.size(), 1u);
    EXPECT_EQ(game.objects(), game.files.size());
}

TEST(Snapshots, AFileRewrittenAtOnceWithTheSameSizeAndTimeIsReadAgain) {
    // A file written within the write time's resolution of the snapshot may change again unseen by its
    // size and time; such a file is never trusted from the record.
    Game game;
    game.put("Config.wtf", "AAAA", 0s);
    const auto written = fs::last_write_time(game.wtf("Config.wtf"));
    game.take();
    // Both contents are four bytes long and the old write time is put back below, so neither size
    // nor write time tells them apart.
    test::write_file(game.wtf("Config.wtf"), "BBBB");
    fs::last_write_time(game.wtf("Config.wtf"), written);
    const Taken taken = game.take();
    EXPECT_FALSE(taken.unchanged);
    EXPECT_EQ(taken.stored, 1u);
}

TEST(Snapshots, AFileReplacedOrRewrittenAndDatedBackIsReadAgain) {
    // Size and write time can be made the same as recorded; the file's identity and change time cannot,
    // so neither a file put in the old one's place nor one written over and dated back is trusted.
    const std::vector<std::pair<const char*, bool>> cases = {{"replaced", true}, {"rewritten", false}};
    for (const auto& [name, replaced] : cases) {
        SCOPED_TRACE(name);
        Game game;
        const fs::path config = game.wtf("Config.wtf");
        const auto written = fs::last_write_time(config);
        // As long as the original, so that the recorded size still matches.
        const std::string other(game.files.at("Config.wtf").size(), 'x');
        game.take();
        if (replaced) {
            // The new file is written and dated beside the old one and then renamed over it, which
            // gives the path another file identity. The other case keeps the file and changes its
            // contents in place.
            test::write_file(game.wtf("Config.wtf.new"), other);
            fs::last_write_time(game.wtf("Config.wtf.new"), written);
            fs::rename(game.wtf("Config.wtf.new"), config);
        } else {
            test::write_file(config, other);
            fs::last_write_time(config, written);
        }
        // Guards the premise: if the file system had not kept the time exactly, a second reading
        // would prove nothing about identity or change time.
        ASSERT_EQ(fs::last_write_time(config), written);
        const Taken taken = game.take();
        EXPECT_FALSE(taken.unchanged);
        EXPECT_EQ(taken.stored, 1u);
        EXPECT_TRUE(game.take().unchanged);  // read once, then trusted again
    }
}

TEST(Snapshots, NoWtfFolderIsNoSnapshot) {
    TempDir dir;
    fs::create_directories(dir / "game");
    // Having nothing to snapshot is no error: take answers with an empty id instead of throwing.
    EXPECT_TRUE(take(dir / "store", dir / "game", "play", LIMIT).id.empty());
    EXPECT_TRUE(list(dir / "store").snapshots.empty());
}

TEST(Snapshots, RestoreGivesTheScopeBackByteForByteAndLeavesTheRestAlone) {
    struct Case {
        const char* name;
        Scope scope;
        const char* inside;  // a path prefix the scope covers; "" for everything
    };
    // The character scope is spelled in other letter case than the folders on disk, so a match
    // must not depend on case.
    const Case cases[] = {{"whole", {}, ""},
                          {"account", {"ALPHA", "", ""}, "Account/ALPHA/"},
                          {"character", {"alpha", "vantorel", "THRALL"}, "Account/ALPHA/Vantorel/Thrall/"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Game game;
        const std::string id = game.take().id;
        game.change_everything();
        const Restored restored = restore(game.store, game.root, id, c.scope, LIMIT);
        EXPECT_TRUE(restored.skipped.empty());
        EXPECT_FALSE(restored.undo_id.empty());
        EXPECT_NE(restored.undo_id, id);
        // Below, rfind(inside, 0) == 0 asks whether a path starts with the prefix. For the account
        // case, bindings-cache.wtf under ALPHA gets its old bytes back, while Config.wtf keeps "
        // changed".
        const std::string inside = c.inside;
        for (const auto& [path, bytes] : game.files)
            EXPECT_EQ(game.read(path), path.rfind(inside, 0) == 0 ? bytes : bytes + " changed") << path;
        // A file the snapshot does not know is removed inside the scope and left alone outside it,
        // the reverse of the condition above.
        for (const char* extra : {"new.txt", "Account/ALPHA/new.txt", "Account/ALPHA/Vantorel/Thrall/new.txt",
                                  "Account/ALPHA/Vantorel/Jaina/new.txt", "Account/BETA/new.txt"})
            EXPECT_EQ(fs::exists(game.wtf(extra)), std::string(extra).rfind(inside, 0) != 0) << extra;

        // The snapshot taken first undoes it.
        restore(game.store, game.root, restored.undo_id, {}, LIMIT);
        // The undo snapshot covers the whole tree even when the restore was for one character, so
        // restoring it with an empty scope brings back every change, including the new files that
        // had been removed.
        for (const auto& [path, bytes] : game.files) EXPECT_EQ(game.read(path), bytes + " changed") << path;
        EXPECT_TRUE(fs::exists(game.wtf("Account/ALPHA/Vantorel/Thrall/new.txt")));
    }
}

TEST(Snapshots, RestoreRemovesFoldersItEmptiedButNotTheScopesOwn) {
    Game game;
    const std::string id = game.take().id;
    // One stray folder lies inside the character that is restored first, the other in an account
    // the snapshot has never seen. The first restore may touch only the former; the second, for
    // the whole tree, has to clear away the latter.
    game.put("Account/ALPHA/Vantorel/Thrall/Extra/deep/file.txt", "x", 10s);
    game.put("Account/GAMMA/Vantorel/Rexxar/AddOns.txt", "x", 10s);
    restore(game.store, game.root, id, {"ALPHA", "Vantorel", "Thrall"}, LIMIT);
    EXPECT_FALSE(fs::exists(game.wtf("Account/ALPHA/Vantorel/Thrall/Extra")));
    EXPECT_TRUE(fs::exists(game.wtf("Account/GAMMA/Vantorel/Rexxar/AddOns.txt")));
    restore(game.store, game.root, id, {}, LIMIT);
    EXPECT_FALSE(fs::exists(game.wtf("Account/GAMMA")));
    // WTF is the root of the widest scope, so it stays even though emptied folders below it go.
    EXPECT_TRUE(fs::is_directory(game.root / "WTF"));
}

TEST(Snapshots, ADamagedObjectIsReportedAndNeverRestored) {
    Game game;
    const std::string id = game.take().id;
    game.change_everything();
    // An object is found by the digest of its contents, so hashing the original bytes leads to the
    // one that belongs to Config.wtf.
    const std::string digest = platform::to_hex(platform::sha256_digest(game.files["Config.wtf"]));
    // The file keeps its name but no longer has the contents that name was computed from, which is
    // how the damage can be noticed.
    platform::write_atomic(object_path(game.store, digest), "garbage");

    const Restored restored = restore(game.store, game.root, id, {}, LIMIT);
    ASSERT_EQ(restored.skipped.size(), 1u);
    EXPECT_EQ(restored.skipped[0],
              "Config.wtf: its copy in the snapshot is damaged, so it was not restored.");
    // The present file is kept rather than overwritten or deleted, and the other files are still
    // restored: one bad object costs one file, not the whole restore.
    EXPECT_EQ(game.read("Config.wtf"), game.files["Config.wtf"] + " changed");
    EXPECT_EQ(game.read("Account/ALPHA/bindings-cache.wtf"), game.files["Account/ALPHA/bindings-cache.wtf"]);
}

TEST(Snapshots, ADamagedRecordIsListedAsDamagedAndCannotBeRestored) {
    Game game;
    const std::string good = game.take().id;
    game.put("Config.wtf", "other", 100s);
    const std::string bad = game.take().id;
    const fs::path record = game.store / "records" / (bad + ".json");
    std::string text = test::read_file(record);
    // Half of a JSON text is no longer valid JSON.
    text.resize(text.size() / 2);
    platform::write_atomic(record, text);
    for (const char* damaged : {"", "{\"id\": \"x\"}", "[1, 2]"}) {
        // An entry with no text writes nothing, so that pass lists the record cut in half above.
        // The other two are valid JSON but not a record.
        if (*damaged) platform::write_atomic(record, damaged);
        const Listing listing = list(game.store);
        ASSERT_EQ(listing.snapshots.size(), 1u) << damaged;
        EXPECT_EQ(listing.snapshots[0].id, good);
        ASSERT_EQ(listing.damaged.size(), 1u);
        EXPECT_EQ(listing.damaged[0],
                  "The snapshot record " + bad +
                      ".json is damaged and cannot be restored. Choose another snapshot.");
    }
    test::expect_throw<SnapshotError>(
        [&] { restore(game.store, game.root, bad, {}, LIMIT); },
        "That snapshot is no longer there or its record is damaged. Choose another snapshot.");
    // The refused restore left the tree as it was.
    EXPECT_EQ(game.read("Config.wtf"), "other");
}

TEST(Snapshots, ARecordNamingAPathOutsideTheTreeIsDamaged) {
    for (const char* path :
         {"../outside.txt", "/etc/passwd", "Account/../../x", "C:/x", "a\\\\..\\\\b", ""}) {
        // Steps upward, absolute paths, a drive, backslashes and an empty path are each refused
        // when the record is read, before a restore could use them to write somewhere.
        Snapshot s{"20270101-000000-000", 1.0, 0, "play", "/game", {{path, 1, 0, std::string(64, 'a')}}};
        EXPECT_FALSE(detail::from_record(detail::to_record(s))) << path;
    }
    // Differs from the refused records in its path alone, which shows that the path was the reason
    // for refusing them.
    Snapshot fine{
        "20270101-000000-000", 1.0, 0, "play", "/game", {{"Account/A/x.lua", 1, 0, std::string(64, 'a')}}};
    EXPECT_TRUE(detail::from_record(detail::to_record(fine)));
}

TEST(Snapshots, ScopesAreCheckedLikeNamesFromThePlayer) {
    struct Case {
        Scope scope;
        const char* text;
    };
    // A scope is account, realm and character. It may be empty for everything, name the account
    // alone, or name all three; other combinations are refused, as are names that would act as a
    // path.
    const Case cases[] = {
        {{"..", "", ""}, ".. is not the name of an account, realm or character. Choose one from the list."},
        {{"A/B", "", ""}, "A/B is not the name of an account, realm or character. Choose one from the list."},
        {{"A", "R", ""}, "A character needs its realm, and a realm its character. Choose one from the list."},
        {{"", "R", "C"}, "A realm or character needs its account. Choose one from the list."},
    };
    for (const Case& c : cases) test::expect_throw<SnapshotError>([&] { check_scope(c.scope); }, c.text);
    Game game;
    const std::string id = game.take().id;
    test::expect_throw<SnapshotError>(
        [&] {
            // The name is well formed here, but the snapshot has no such account. Without this
            // refusal, a restore would have nothing to put back for it.
            restore(game.store, game.root, id, {"NOBODY", "", ""}, LIMIT);
        },
        "That snapshot holds nothing for the account NOBODY. Choose another snapshot.");
    // An id with path parts in it gets the same answer as one that is not in the store.
    test::expect_throw<SnapshotError>(
        [&] { restore(game.store, game.root, "../records/x", {}, LIMIT); },
        "That snapshot is no longer there or its record is damaged. Choose another snapshot.");
}

TEST(Snapshots, ContentsAndDifferencesFromNow) {
    Game game;
    const std::string id = game.take().id;
    const Snapshot snapshot = *find(game.store, id);
    const Contents c = contents(snapshot);
    EXPECT_EQ(c.accounts, (std::vector<std::string>{"ALPHA", "BETA"}));
    // Characters come from the folder levels account, realm and character. SavedVariables is not
    // taken for a realm, as its files lie directly in it.
    EXPECT_EQ(c.characters, (std::vector<std::string>{"ALPHA/Vantorel/Jaina", "ALPHA/Vantorel/Thrall",
                                                      "BETA/Vantorel/Sylvanas"}));
    game.put("Config.wtf", "changed", 50s);
    game.put("Account/BETA/new.txt", "new", 50s);
    fs::remove(game.wtf("Account/ALPHA/bindings-cache.wtf"));
    std::int64_t stamp = 0;
    std::vector<std::string> skipped;
    const auto now = survey(game.root / "WTF", &snapshot, nullptr, stamp, skipped);
    // One file changed, one added and one missing: each counts once, which makes 3.
    EXPECT_EQ(differences(snapshot, now), 3u);
}

TEST(Snapshots, RetentionKeepsTheLastTwentyAndOneADayForThirtyDaysWithinTheLimit) {
    TempDir dir;
    const fs::path store = dir / "store";
    // A fixed time, so that the ages worked out below do not depend on the clock.
    const double now = 1'800'000'000.0;
    // One snapshot a day for 50 days, each with a file of its own of 1 MiB.
    std::vector<std::string> ids;
    for (int day = 0; day < 50; ++day) {
        const std::string bytes(1024 * 1024, static_cast<char>('a' + day % 26));
        // The letter repeats after 26 days, so days 0 and 26 both fill with "a". The day number at
        // the end keeps the contents, and with them the digests, distinct.
        const std::string content = bytes + std::to_string(day);
        const std::string digest = platform::to_hex(platform::sha256_digest(content));
        fs::create_directories(object_path(store, digest).parent_path());
        platform::write_atomic(object_path(store, digest), content);
        Snapshot s;
        // The extra hour puts each snapshot clearly on one side of the thirty-day line: day 29 is
        // 29 days and 1 hour old and stays, day 30 is 30 days and 1 hour old and goes.
        s.taken = now - day * 86400.0 - 3600;
        s.id = detail::id_for(s.taken);
        s.reason = "play";
        s.root = "/game";
        s.files = {{"Config.wtf", content.size(), 0, digest}};
        fs::create_directories(store / "records");
        // Objects and records are written directly instead of through take, so that each snapshot
        // can be given its own date in the past.
        platform::write_atomic(store / "records" / (s.id + ".json"), detail::to_record(s));
        ids.push_back(s.id);
    }
    // The fifty objects come to about 50 MiB, well within the limit, so here age and number alone
    // decide.
    prune(store, LIMIT, now);
    Listing listing = list(store);
    ASSERT_EQ(listing.snapshots.size(), 30u);  // days 0 to 29
    EXPECT_EQ(listing.snapshots.front().id, ids[0]);
    EXPECT_EQ(listing.snapshots.back().id, ids[29]);

    // Ten MiB hold the newest nine with their records; the oldest go first, then their objects.
    prune(store, 10ull * 1024 * 1024, now);
    listing = list(store);
    // Each of the newest objects is 1 MiB and one byte, so ten of them are already 10 bytes over
    // the limit before any record is counted. Nine leave almost 1 MiB for the records.
    ASSERT_EQ(listing.snapshots.size(), 9u);
    EXPECT_EQ(listing.snapshots.front().id, ids[0]);
    EXPECT_EQ(listing.snapshots.back().id, ids[8]);
    EXPECT_LE(store_bytes(store), 10ull * 1024 * 1024);
    std::size_t objects = 0;
    for (const auto& e : fs::recursive_directory_iterator(store / "objects")) objects += e.is_regular_file();
    // An object goes once no remaining record names it; otherwise dropping records would free
    // hardly any space.
    EXPECT_EQ(objects, 9u);

    // The newest stays even when it alone is over the limit.
    prune(store, 1, now);
    EXPECT_EQ(list(store).snapshots.size(), 1u);
}

TEST(Snapshots, LimitSettingReadsWholeMegabytesAboveZero) {
    EXPECT_EQ(limit_bytes(Value(20)), 20ull * 1024 * 1024);
    // Zero, a negative number, text, a fraction and no value at all each fall back to 500 MiB
    // rather than being rounded or converted.
    for (const Value& v : {Value(0), Value(-5), Value("100"), Value(1.5), Value()})
        EXPECT_EQ(limit_bytes(v), 500ull * 1024 * 1024);
}

TEST(Snapshots, RestoreAndImportAreRefusedWhileTheGameRunsFromTheFolder) {
    Game game;
    const std::string id = game.take().id;
    // Exported before the changes, so that importing it would visibly alter the tree if it were
    // not refused.
    const fs::path copy = export_settings(game.root, game.dir / "Documents");
    game.change_everything();
    const fs::path signal = game.dir / "exit";
    // The client runs from inside the game folder, which is what the refusal looks for. Config.wtf
    // is compared both while it runs and after it ends, so the client must leave that file alone.
    const fs::path exe =
        test::install_fake_wow(game.root, {{"exit_when", utf8_of(signal)}, {"rewrite_config", false}});
    platform::Process client = platform::start_detached(exe, game.root);
    // The process may not be visible at once after the start; without this wait, the restore could
    // run before there is anything to refuse.
    ASSERT_TRUE(test::eventually([&] { return platform::program_running(exe); }));
    test::expect_throw<SnapshotError>([&] { restore(game.store, game.root, id, {}, LIMIT); },
                                      "Close the game, then restore.");
    test::expect_throw<SnapshotError>([&] { import_settings(copy, game.store, game.root, {}, LIMIT); },
                                      utf8_of(copy) + " was not imported: the game is running from " +
                                          utf8_of(game.root) + ". Close the game, then restore.");
    EXPECT_EQ(game.read("Config.wtf"), game.files["Config.wtf"] + " changed");
    // Still just the first snapshot: the refusal comes before an undo snapshot is taken or the ZIP
    // is stored.
    EXPECT_EQ(list(game.store).snapshots.size(), 1u);
    test::write_file(signal, "");
    client.wait();
    // The same call succeeds once the client has ended, so nothing but the running game stood in
    // its way.
    restore(game.store, game.root, id, {}, LIMIT);
    EXPECT_EQ(game.read("Config.wtf"), game.files["Config.wtf"]);
}

// Another process's snapshot (tests/programs/store_writer), held with the store's lock between storing
// its bytes and writing the record that names them.
class OtherSnapshot {
public:
    // The program runs on a thread of its own because run_program returns only when it has ended.
    // The store path and the bytes are copied into the lambda, as the constructor's arguments may
    // be gone while the thread still runs.
    OtherSnapshot(const fs::path& store, fs::path gate, std::string bytes)
        : m_gate(std::move(gate)), m_thread([this, store, bytes] {
              m_code =
                  test::run_program("store_writer", {store.string(), m_gate.string(), bytes}, 180s).exit_code;
          }) {}
    // A failed assertion can leave a test before finish was called. Destroying a thread that is
    // still joinable would end the whole test program, so the writer is let go and joined here.
    ~OtherSnapshot() {
        if (m_thread.joinable()) finish();
    }
    /// True once it holds the lock with its object stored and no record yet.
    bool holding() {
        const bool held = test::eventually([&] { return fs::exists(m_gate.string() + ".held"); }, 120s);
        // On a time-out the gate is opened at once, so that the writer is not left waiting for a
        // test that is about to give up.
        if (!held) test::write_file(m_gate, "");
        return held;
    }
    /// Lets it write its record and answers its exit code once it has ended.
    int finish() {
        // The gate must be written before the join, or the join would wait for a program that is
        // itself waiting for the gate. Call this once: a second join throws.
        test::write_file(m_gate, "");
        m_thread.join();
        return m_code;
    }

private:
    fs::path m_gate;
    int m_code = -1;
    // Must stay the last member: the thread starts while the constructor initialises it, and uses
    // m_gate and sets m_code, which have to exist by then. Reading m_code is sound only after the
    // join.
    std::thread m_thread;
};

TEST(Snapshots, AnotherProcessSavingIntoTheStoreIsWaitedForAndLosesNothing) {
    Game game;
    ASSERT_FALSE(game.take().id.empty());
    const std::string theirs = "SET their settings";
    const std::string digest = platform::to_hex(platform::sha256_digest(theirs));
    game.put("Config.wtf", "changed");
    {
        OtherSnapshot other(game.store, game.dir / "gate", theirs);
        ASSERT_TRUE(other.holding());
        // A snapshot kept out longer than it waits gives up before it stores or prunes anything: the
        // other's object, named by no record yet, stays.
        test::expect_throw<SnapshotError>(
            [&] { game.take(); }, "Another Vantorel is saving game settings into " + utf8_of(game.store) +
                                      ". Let it finish, then try again.");
        // The object can be read although no record names it yet. Pruning at this moment would
        // have taken it for unused.
        EXPECT_EQ(read_object(game.store, digest), theirs);
        EXPECT_EQ(list(game.store).snapshots.size(), 1u);
        EXPECT_EQ(other.finish(), 0);
    }
    const Taken later = game.take();
    EXPECT_FALSE(later.unchanged);
    // The first snapshot, the other process's and the later one.
    EXPECT_EQ(list(game.store).snapshots.size(), 3u);
    EXPECT_EQ(read_object(game.store, digest), theirs);
    EXPECT_EQ(read_object(game.store, platform::to_hex(platform::sha256_digest("changed"))), "changed");

    // One that finds the store busy waits for the other to let go within its time.
    OtherSnapshot again(game.store, game.dir / "gate2", "SET theirs again");
    ASSERT_TRUE(again.holding());
    game.put("Config.wtf", "changed twice");
    // take blocks while the lock is held, so it runs on another thread and this one remains free
    // to release the writer. If the writer lets go before take starts, the outcome is the same.
    auto waiting = std::async(std::launch::async, [&] { return game.take(); });
    EXPECT_EQ(again.finish(), 0);
    EXPECT_FALSE(waiting.get().unchanged);
    const Listing listing = list(game.store);
    // Three from before, the other process's second one and the one that waited.
    EXPECT_EQ(listing.snapshots.size(), 5u);
    // Every file that any record names must still have its object, whichever of the two processes
    // stored it.
    for (const Snapshot& s : listing.snapshots)
        for (const FileEntry& e : s.files)
            EXPECT_TRUE(read_object(game.store, e.sha256)) << s.id << " " << e.path;
}

// ---- Importing a ZIP of the settings

std::string _every_byte() {
    // All 256 values, among them NUL, CR and LF, so that a copy made in text mode or cut at a NUL
    // would show.
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    return bytes;
}

Restored _import(const Game& game, const fs::path& zip, const Scope& scope = {}) {
    return import_settings(zip, game.store, game.root, scope, LIMIT);
}

// The ZIP lies beside the game folder and the store, so it is part of neither the tree nor the
// objects that are checked.
fs::path _zip(const Game& game, std::string_view name, const std::string& bytes) {
    const fs::path path = game.dir / name;
    test::write_file(path, bytes);
    return path;
}

TEST(SettingsImport, TheUninstallCopyGivesEveryFileBackByteForByteAndCanBeUndone) {
    Game game;
    game.files["Account/ALPHA/SavedVariables/Binary.lua"] = _every_byte();
    // Written to disk as well as to the map, so that the export contains it and the comparison
    // expects it.
    game.put("Account/ALPHA/SavedVariables/Binary.lua", _every_byte());
    const fs::path copy = export_settings(game.root, game.dir / "Documents");
    game.change_everything();
    // One file is missing altogether, so the import has to create a file as well as overwrite
    // changed ones.
    fs::remove(game.wtf("Account/ALPHA/Vantorel/Thrall/macros-cache.txt"));
    const Restored restored = _import(game, copy);
    for (const auto& [path, bytes] : game.files) EXPECT_EQ(game.read(path), bytes) << path;
    EXPECT_FALSE(fs::exists(game.wtf("Account/ALPHA/Vantorel/Thrall/new.txt")));
    EXPECT_FALSE(fs::exists(game.wtf("new.txt")));
    // Every file counts as written, since each had been changed or deleted; the five removed are
    // the new files from change_everything.
    EXPECT_EQ(restored.written, game.files.size());
    EXPECT_EQ(restored.removed, 5u);
    EXPECT_TRUE(restored.skipped.empty());

    // The import is a snapshot of its own in the list, and the one taken first brings the change back.
    const Listing listing = list(game.store);
    // The list runs from newest to oldest, so the ZIP's contents were stored first and the tree as
    // it stood was snapshotted after that, before being overwritten.
    ASSERT_EQ(listing.snapshots.size(), 2u);
    EXPECT_EQ(listing.snapshots[0].id, restored.undo_id);
    EXPECT_EQ(listing.snapshots[1].reason, IMPORT_REASON);
    restore(game.store, game.root, restored.undo_id, {}, LIMIT);
    EXPECT_EQ(game.read("Config.wtf"), game.files["Config.wtf"] + " changed");
    EXPECT_EQ(game.read("Account/BETA/new.txt"), "new");
}

TEST(SettingsImport, TheUninstallCopyFillsAGameFolderThatHasNoSettingsYet) {
    Game game;
    // No snapshot is taken in this test before the import, so the ZIP is the sole source of the
    // settings.
    const fs::path copy = export_settings(game.root, game.dir / "Documents");
    fs::remove_all(game.root / "WTF");  // the game installed again after an uninstall
    const Restored restored = _import(game, copy);
    for (const auto& [path, bytes] : game.files) EXPECT_EQ(game.read(path), bytes) << path;
    EXPECT_EQ(restored.written, game.files.size());
    EXPECT_EQ(restored.undo_id, "");  // there was nothing to keep
}

TEST(SettingsImport, AZipOfTheFolderItselfImportsOneCharacterAndLeavesTheRestAlone) {
    Game game;
    // A leading WTF folder, an entry for the folder itself and backslashes between names are all
    // accepted; the names are matched to the same tree as those in an exported copy.
    const fs::path zip =
        _zip(game, "mine.zip",
             test::make_zip({{"WTF/", ""},
                             {"WTF/Config.wtf", "other config"},
                             {"WTF\\Account\\ALPHA\\Vantorel\\Thrall\\AddOns.txt", "Atlas: disabled\r\n"},
                             {"WTF/Account/ALPHA/Vantorel/Thrall/layout.txt", "L"}}));
    const Restored restored = _import(game, zip, {"alpha", "vantorel", "thrall"});
    EXPECT_EQ(game.read("Account/ALPHA/Vantorel/Thrall/AddOns.txt"), "Atlas: disabled\r\n");
    EXPECT_EQ(game.read("Account/ALPHA/Vantorel/Thrall/layout.txt"), "L");
    // The ZIP has no such file for this character, so the import removes it, just as a restore
    // would. It is the one removal counted below.
    EXPECT_FALSE(fs::exists(game.wtf("Account/ALPHA/Vantorel/Thrall/macros-cache.txt")));
    EXPECT_EQ(restored.removed, 1u);
    EXPECT_EQ(game.read("Config.wtf"), game.files["Config.wtf"]);  // outside the character
    EXPECT_EQ(game.read("Account/BETA/Vantorel/Sylvanas/AddOns.txt"),
              game.files["Account/BETA/Vantorel/Sylvanas/AddOns.txt"]);

    // An account missing from the ZIP is refused; treating it as empty would delete everything the
    // player has for it.
    test::expect_throw<SnapshotError>(
        [&] {
            _import(game, zip, {"BETA", "", ""});
        },
        utf8_of(zip) +
            " holds nothing for the account BETA, so nothing was "
            "imported. Choose another part to import.");
}

// A ZIP that would write outside WTF, link, collide, lie about its sizes or is damaged changes nothing:
// not the tree, not the store, nothing beside the game folder.
TEST(SettingsImport, HostileOrDamagedZipsAreRefusedBeforeAnythingChanges) {
    const std::string good = test::make_zip({{"Config.wtf", "SET a \"1\"", false, true}});
    struct Case {
        const char* name;
        std::string zip;
        std::string refusal;  // after the ZIP's path
    };
    const std::string ours =
        ", so nothing was imported. Choose a copy the launcher made of your settings "
        "(\"Vantorel settings ….zip\").";
    // The refusal quotes the name as the ZIP spells it, backslashes included, so that the player
    // can find the entry.
    const auto outside = [&](const std::string& member) {
        return " holds " + member + ", a name that is not a file inside the WTF folder" + ours;
    };
    // Both orders of a file and a folder with one name are covered, as are two names that differ
    // only in case. The two patched sizes fail differently: 0xF0000000 is about 3.75 GiB and is
    // refused as too large, while 3 is within the bound but does not fit the 9 bytes the entry
    // really holds.
    const Case cases[] = {
        {"up and out", test::make_zip({{"Config.wtf", "x"}, {"../../evil.txt", "x"}}),
         outside("../../evil.txt")},
        {"up inside WTF/", test::make_zip({{"WTF/Config.wtf", "x"}, {"WTF/../evil.txt", "x"}}),
         outside("WTF/../evil.txt")},
        {"backslashes up", test::make_zip({{"Account\\..\\..\\evil.txt", "x"}}),
         outside("Account\\..\\..\\evil.txt")},
        {"absolute", test::make_zip({{"/tmp/evil.txt", "x"}}), outside("/tmp/evil.txt")},
        {"a drive", test::make_zip({{"C:/evil.txt", "x"}}), outside("C:/evil.txt")},
        {"a device name", test::make_zip({{"Account/aux.txt", "x"}}), outside("Account/aux.txt")},
        {"a trailing dot", test::make_zip({{"Config.wtf.", "x"}}), outside("Config.wtf.")},
        {"a link", test::make_zip({{"Account", "/etc", true}}),
         " holds a link (Account), which is never imported" + ours},
        {"one name twice", test::make_zip({{"Config.wtf", "a"}, {"CONFIG.WTF", "b"}}),
         " holds CONFIG.WTF twice (the game takes names that differ only in case for one)" + ours},
        {"a file inside a file", test::make_zip({{"Account", "a"}, {"Account/x.txt", "b"}}),
         " holds Account/x.txt inside a file of the same name" + ours},
        {"a file and a folder", test::make_zip({{"account/x.txt", "b"}, {"Account", "a"}}),
         " holds Account both as a file and as a folder" + ours},
        {"only folders", test::make_zip({{"Account/", ""}}), " holds no game settings" + ours},
        {"a size past the bound", test::patch_declared_size(good, "Config.wtf", 0xF0000000u),
         " unpacks to more than the 512 MB a copy of game settings may take" + ours},
        {"a size that lies", test::patch_declared_size(good, "Config.wtf", 3),
         " is damaged (Config.wtf cannot be unpacked)" + ours},
        {"damaged data", test::patch_bytes(good, "SET a", "SET b"),
         " is damaged (Config.wtf cannot be unpacked)" + ours},
        {"not a ZIP", "Config.wtf = hello", " is not a ZIP archive, or it is damaged" + ours},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh game, so that traces left by one ZIP cannot be blamed on the
        // next.
        Game game;
        const fs::path zip = _zip(game, "settings.zip", c.zip);
        test::expect_throw<SnapshotError>([&] { _import(game, zip); }, utf8_of(zip) + c.refusal);
        for (const auto& [path, bytes] : game.files) EXPECT_EQ(game.read(path), bytes) << path;
        // With no snapshot in the store, the refusal must have come before either the ZIP's
        // contents or the present tree was stored.
        EXPECT_TRUE(list(game.store).snapshots.empty());
        // From WTF, "../../evil.txt" would land beside the game folder; the names that climb one
        // level less would land in the game folder itself.
        EXPECT_FALSE(fs::exists(game.dir / "evil.txt"));
        EXPECT_FALSE(fs::exists(game.root / "evil.txt"));
    }
}

TEST(SettingsImport, APathThatIsNoZipFileIsToldAsSuch) {
    Game game;
    // A folder whose name ends in .zip, so the name alone cannot pass it off as a file.
    fs::create_directories(game.dir / "folder.zip");
    struct Case {
        std::string path;
        std::string refusal;
    };
    const Case cases[] = {
        {"", "No ZIP was named. Type the full path of the ZIP with your settings, then import it."},
        {"settings.zip",
         "settings.zip is not a full path. Type the full path of the ZIP with your settings, then import "
         "it."},
        {utf8_of(game.dir / "gone.zip"),
         utf8_of(game.dir / "gone.zip") +
             " does not exist. Check the path of the ZIP, then import it again."},
        {utf8_of(game.dir / "folder.zip"),
         utf8_of(game.dir / "folder.zip") +
             " is not a file. Type the path of the ZIP itself, then import it."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        test::expect_throw<SnapshotError>([&] { _import(game, path_from_utf8(c.path)); }, c.refusal);
    }
}

TEST(SettingsImport, TheNewestCopyInTheFolderIsOffered) {
    TempDir dir;
    // A folder that does not exist gives an empty path instead of an error.
    EXPECT_EQ(latest_export(dir / "none"), fs::path());
    test::write_file(dir / "Vantorel settings 2027-01-01.zip", "older");
    test::write_file(dir / "Vantorel settings 2027-01-02.zip", "newer");
    test::write_file(dir / "Other 2027-01-03.zip", "not ours");
    // The latest date in a name belongs to a folder, which must be passed over.
    fs::create_directories(dir / "Vantorel settings 2027-01-04.zip");
    // The two copies are given times an hour apart, since files written one after the other could
    // share one. The ZIP with the other name and the folder keep the present time, so they are
    // newer than the expected answer and have to be ruled out by name and kind.
    fs::last_write_time(dir / "Vantorel settings 2027-01-01.zip", fs::file_time_type::clock::now() - 2h);
    fs::last_write_time(dir / "Vantorel settings 2027-01-02.zip", fs::file_time_type::clock::now() - 1h);
    EXPECT_EQ(latest_export(dir.path()), dir / "Vantorel settings 2027-01-02.zip");
}

}  // namespace
}  // namespace vtl::core::snapshots
