// The record of what was verified, and the quick survey that trusts it: only a file whose stamp and
// digest still match is left unread, and anything doubtful about the record means reading more.
#include "core/delivery/verified.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>

#include "core/delivery/installer.h"
#include "platform/fs.h"
#include "support/content.h"
#include "support/temp_dir.h"

namespace vtl::core::delivery {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Paths = std::vector<std::string>;

constexpr std::uint64_t CS = 16;

test::Files _client() {
    return {{"Data/common.MPQ", test::pattern(40, 1)},
            {"Data/patch.MPQ", test::pattern(20, 2)},
            {"Wow.exe", test::pattern(16, 3)}};
}

// A client published and installed, so the folder holds a record of every file.
struct Installed {
    TempDir store;
    TempDir top;
    fs::path game = top / "Game";
    Manifest manifest;

    explicit Installed(const test::Files& files = _client())
        : manifest(test::publish(store.path(), files, CS)) {
        installer().install(manifest.files);
    }
    Installer installer(const Manifest* other = nullptr) const {
        return Installer(other ? *other : manifest, game, std::make_shared<LocalSource>(store.path()), 2);
    }
    // What a quick survey reads, and what it finds needing work.
    std::pair<Paths, Paths> quick(const Manifest* other = nullptr) const {
        Installer surveyor = installer(other);
        Paths todo;
        for (const FileRecord& file : surveyor.survey({}, SurveyMode::Quick).first) todo.push_back(file.path);
        return {surveyor.survey_figures().hashed, todo};
    }
};

void _keep_times(const fs::path& path, const std::function<void()>& change) {
    const fs::file_time_type before = fs::last_write_time(path);
    change();
    fs::last_write_time(path, before);  // as touch -r does
}

TEST(QuickSurvey, ReadsOnlyTheFilesTheRecordDoesNotVouchFor) {
    const std::string wow = "Wow.exe";
    struct Case {
        const char* name;
        std::function<void(Installed&)> change;
        Paths read, todo;
    };
    const Case cases[] = {
        {"nothing changed", [](Installed&) {}, {}, {}},
        {"a new modification time",
         [&](Installed& s) {
             fs::last_write_time(s.game / wow, fs::last_write_time(s.game / wow) + std::chrono::hours(1));
         },
         {wow},
         {}},
        {"new bytes, times restored",
         [&](Installed& s) {
             _keep_times(s.game / wow, [&] { test::write_file(s.game / wow, test::pattern(16, 9)); });
         },
         {wow},
         {wow}},
        {"a copy put in its place, times kept",
         [&](Installed& s) {
             fs::copy_file(s.game / wow, s.game / "copy", fs::copy_options::overwrite_existing);
             fs::last_write_time(s.game / "copy", fs::last_write_time(s.game / wow));
             fs::rename(s.game / "copy", s.game / wow);
         },
         {wow},
         {}},
        {"another size", [&](Installed& s) { fs::resize_file(s.game / wow, 15); }, {}, {wow}},
        {"the record cut short",
         [](Installed& s) {
             const fs::path record = s.game / std::string(VERIFIED);
             fs::resize_file(record, fs::file_size(record) - 3);
         },
         {"Data/common.MPQ", "Data/patch.MPQ", wow},
         {}},
        {"the record gone",
         [](Installed& s) { fs::remove(s.game / std::string(VERIFIED)); },
         {"Data/common.MPQ", "Data/patch.MPQ", wow},
         {}},
        {"the folder moved with its record",
         [](Installed& s) {
             fs::rename(s.game, s.top / "Moved");
             fs::rename(s.top / "Moved", s.top / "Game2");
             s.game = s.top / "Game2";
         },
         {"Data/common.MPQ", "Data/patch.MPQ", wow},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installed s;
        c.change(s);
        const auto [read, todo] = s.quick();
        EXPECT_EQ(read, c.read);
        EXPECT_EQ(todo, c.todo);
        // What it read and found right is vouched for from then on.
        if (c.todo.empty()) {
            EXPECT_EQ(s.quick().first, Paths{});
        }
    }
}

TEST(QuickSurvey, ReadsAFileWhoseDigestTheNewManifestChanged) {
    Installed s;
    test::Files next = _client();
    next[1].second = test::pattern(20, 7);  // Data/patch.MPQ, same size
    TempDir store;
    const Manifest second = test::publish(store.path(), next, CS);
    const auto [read, todo] = s.quick(&second);
    EXPECT_EQ(read, Paths{"Data/patch.MPQ"});
    EXPECT_EQ(todo, Paths{"Data/patch.MPQ"});
}

TEST(QuickSurvey, TrustsOnlyAStampEqualInEveryField) {
    const FileRecord file{"Wow.exe", 16, std::string(64, 'a'), "base", {}, {}};
    const platform::FileStamp stamp{16, 100, 200, 3, 4, 5};
    Verified record{"/game", CS, {{"Wow.exe", {file.sha256, stamp, {}}}}};
    EXPECT_TRUE(vouches(record, file, stamp));
    struct Case {
        const char* name;
        std::function<void(platform::FileStamp&)> change;
    };
    const Case cases[] = {
        {"size", [](auto& s) { ++s.size; }},       {"modified", [](auto& s) { ++s.modified; }},
        {"changed", [](auto& s) { ++s.changed; }}, {"device", [](auto& s) { ++s.device; }},
        {"id high", [](auto& s) { ++s.id_high; }}, {"id low", [](auto& s) { ++s.id_low; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::FileStamp other = stamp;
        c.change(other);
        EXPECT_FALSE(vouches(record, file, other));
    }
    FileRecord renamed = file;
    renamed.path = "wow.exe";
    EXPECT_FALSE(vouches(record, renamed, stamp));
    FileRecord redigested = file;
    redigested.sha256 = std::string(64, 'b');
    EXPECT_FALSE(vouches(record, redigested, stamp));
    EXPECT_FALSE(vouches(record, file, std::nullopt));
}

TEST(VerifiedRecord, ADamagedRecordVouchesForNothing) {
    TempDir game;
    test::write_file(game / "a", "alpha");
    Verified record{
        game.path(),
        CHUNK,
        {{"a", {std::string(64, 'a'), *platform::file_stamp(game / "a"), {std::string(64, 'c')}}}}};
    save_verified(record);
    const fs::path file = game / std::string(VERIFIED);
    const std::string good = test::read_file(file);
    ASSERT_EQ(load_verified(game.path()).files.size(), 1u);
    struct Case {
        const char* name;
        std::string text;
    };
    const std::size_t end = good.rfind("end ");
    const Case cases[] = {
        {"cut short", good.substr(0, end)},
        {"a wrong count", good.substr(0, end) + "end 2\n"},
        {"a garbled field",
         std::string(good).replace(good.find(' ', good.find('\n', good.find("chunk_size")) + 1) + 1, 1, "x")},
        {"a chunk cut short", std::string(good).replace(good.find(std::string(64, 'c')), 1, "")},
        {"text after the end", good + "x\n"},
        {"another format", "vantorel-verified 1" + good.substr(good.find('\n'))},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(file, c.text);
        EXPECT_TRUE(load_verified(game.path()).files.empty());
    }
}

// Verify reads every byte: it finds a file changed behind the record's back with every recorded field
// kept, which only the quick survey misses, and leaves it out of the record it writes.
TEST(QuickSurvey, MissesOnlyWhatVerifyFindsAFileChangedWithEveryRecordedFieldKept) {
    Installed s;
    const fs::path wow = s.game / "Wow.exe";
    _keep_times(wow, [&] { test::write_file(wow, test::pattern(16, 9)); });
    Verified record = load_verified(s.game);
    record.files.at("Wow.exe").stamp = *platform::file_stamp(wow);  // a change no stamp shows
    save_verified(record);
    EXPECT_EQ(s.quick().second, Paths{});
    Installer verifier = s.installer();
    const auto [todo, correct] = verifier.survey();
    ASSERT_EQ(todo.size(), 1u);
    EXPECT_EQ(todo[0].path, "Wow.exe");
    EXPECT_EQ(verifier.survey_figures().hashed.size(), 3u);
    EXPECT_EQ(s.quick().second, Paths{"Wow.exe"});
}

// Whenever an install stops, what the record on the disk vouches for is what the disk holds.
TEST(VerifiedRecord, AnInterruptedInstallNeverLeavesARecordThatClaimsAnUnverifiedFile) {
    const test::Files first = {{"a", test::pattern(16, 1)},
                               {"b", test::pattern(16, 2)},
                               {"c", test::pattern(16, 3)},
                               {"d", test::pattern(40, 4)},
                               {"keep", test::pattern(16, 5)}};
    Installed s(first);
    test::Files next = first;
    for (std::size_t i = 0; i < 4; ++i) next[i].second = test::pattern(next[i].second.size(), 10 + i);
    TempDir store;
    const Manifest second = test::publish(store.path(), next, CS);
    const auto claims_only_the_truth = [&] {
        const Verified record = load_verified(s.game);
        for (const auto& [path, file] : record.files)
            EXPECT_EQ(file_sha256(s.game / path), file.sha256) << path;
        return record;
    };
    Installer installer(second, s.game, std::make_shared<LocalSource>(store.path()), 1);
    const std::vector<FileRecord> todo = installer.survey({}, SurveyMode::Quick).first;
    ASSERT_EQ(todo.size(), 4u);
    EXPECT_THROW(installer.install(todo,
                                   [&](std::uint64_t, std::uint64_t, const std::string& path, double) {
                                       claims_only_the_truth();
                                       if (path == "c") installer.cancel();
                                   }),
                 Cancelled);
    const Verified record = claims_only_the_truth();
    std::set<std::string> held;
    for (const auto& [path, file] : record.files) held.insert(path);
    EXPECT_EQ(held, (std::set<std::string>{"a", "b", "keep"}));
}

// An update finds the chunks of an old file the record still vouches for without reading it; what the
// record claims is checked when a copy is used, so a false claim costs a download, never a wrong file.
TEST(QuickSurvey, TheRecordNamesTheChunksOfAnOldFileAndAFalseClaimIsFetched) {
    const std::string old_bytes = test::pattern(4 * CS, 1);
    Installed s({{"Data/big.MPQ", old_bytes}});
    TempDir store;
    const std::string grown = old_bytes + test::pattern(CS, 2);
    const Manifest second = test::publish(store.path(), {{"Data/big.MPQ", grown}}, CS);
    {
        Installer installer(second, s.game, std::make_shared<LocalSource>(store.path()), 2);
        const auto todo = installer.survey({}, SurveyMode::Quick).first;
        ASSERT_EQ(todo.size(), 1u);
        EXPECT_EQ(installer.expect(todo).downloaded, CS);  // the four old chunks are on the disk
    }
    // A record whose chunk list lies about the old file: the install still builds the right file.
    Verified record = load_verified(s.game);
    std::vector<std::string>& chunks = record.files.at("Data/big.MPQ").chunks;
    chunks.push_back(second.files[0].chunks[4]);  // "and the new last chunk after them"
    save_verified(record);
    Installer installer(second, s.game, std::make_shared<LocalSource>(store.path()), 2);
    const auto todo = installer.survey({}, SurveyMode::Quick).first;
    EXPECT_EQ(installer.expect(todo).downloaded, 0u);
    installer.install(todo);
    EXPECT_TRUE(test::read_file(s.game / "Data/big.MPQ") == grown);
    EXPECT_EQ(installer.figures().downloaded, CS);
}

}  // namespace
}  // namespace vtl::core::delivery
