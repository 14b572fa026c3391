// The installer over the HTTPS chunk source: against the scripted fault server (a Linux test program),
// and against nginx, whose access log tells which chunks an install fetched.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/delivery/http_source.h"
#include "core/delivery/installer.h"
#include "support/content.h"
#include "support/expect_throw.h"
#include "support/fault_server.h"
#include "support/https_server.h"
#include "support/temp_dir.h"
#include "support/wine.h"

namespace vtl::core::delivery {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

constexpr std::uint64_t CS = 4096;

// A client published into a chunk store served by nginx, and an install folder.
struct Cdn {
    TempDir store;
    TempDir game;
    std::unique_ptr<test::HttpsServer> server = std::make_unique<test::HttpsServer>(store.path());

    Manifest publish(const test::Files& files) const { return test::publish(store.path(), files, CS); }
    Installer installer(const Manifest& manifest) const {
        return Installer(manifest, game.path(),
                         std::make_shared<HttpSource>(server->url("/"), 30s, 2, server->ca_file()), 8);
    }
    // The chunk requests in the access log.
    std::size_t fetched() const { return server->count("/chunks/"); }
    void expect_matches(const Manifest& manifest) const {
        for (const FileRecord& file : manifest.files)
            EXPECT_EQ(file_sha256(game / file.path), file.sha256) << file.path;
    }
};

std::size_t _distinct_chunks(const FileRecord& file) {
    return std::set<std::string>(file.chunks.begin(), file.chunks.end()).size();
}

TEST(Installer, AChunkWhoseDownloadBreaksOffIsWrittenAgainFromItsStart) {
    // Chunks large enough that part of the broken download reaches the file before it breaks off.
    constexpr std::uint64_t LARGE = 1 << 20;
    TempDir store;
    TempDir game;
    const std::string bytes = test::pattern(2 * LARGE + 1000, 7);
    const Manifest manifest = test::publish(store / "www", {{"Data/big.MPQ", bytes}}, LARGE);
    test::FaultServer server(store / "www");
    const std::string second = std::string("/").append(chunk_path(manifest.files[0].chunks[1]));
    server.fail(second, test::Fault{.short_body = true, .times = 1});
    Installer installer(manifest, game.path(),
                        std::make_shared<HttpSource>(server.url("/"), 30s, 2, server.ca_file()), 1);
    EXPECT_EQ(installer.install(manifest.files), 1u);
    EXPECT_TRUE(test::read_file(game / "Data/big.MPQ") == bytes);  // 2 MiB: no dump on failure
    EXPECT_EQ(server.count(second), 2);
}

// What the player reads when the realm's server lacks a chunk or cannot be reached at all.
TEST(Installer, AChunkTheServerLacksOrCannotSendIsASentenceNamingTheFileAndVersion) {
    TempDir store;
    TempDir game;
    const Manifest manifest = test::publish(store / "www", {{"Data/patch-2.MPQ", "patch"}}, CS);
    const std::string digest = manifest.files[0].chunks[0];
    test::FaultServer server(store / "www");
    server.fail(std::string("/").append(chunk_path(digest)), test::Fault{.status = 404});
    const HttpSource::Pause no_wait = [](std::chrono::milliseconds) {};
    struct Case {
        const char* name;
        std::string base;
        std::string message;
    };
    const Case cases[] = {
        {"missing", server.url("/"),
         "The realm's download server is missing part of Data/patch-2.MPQ (version " + manifest.version +
             ", chunk 0 " + digest.substr(0, 12) +
             "). Try again in a few minutes; if it keeps failing, tell the realm."},
        {"unreachable", "https://127.0.0.1:1/",
         "The realm's download server cannot be reached, so Data/patch-2.MPQ could not be downloaded. Check "
         "your internet connection, then try again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installer installer(
            manifest, game.path(),
            std::make_shared<HttpSource>(c.base, 30s, 2, server.ca_file(), MAX_CHUNK_SIZE, no_wait), 1);
        test::expect_throw<ChunkError>([&] { installer.install(manifest.files); }, c.message);
    }
}

// An update reads the old bytes of every file that differs and fetches only the chunks it cannot
// find there; whatever it reuses, the result is the new manifest's.
TEST(Installer, AnUpdateFetchesOnlyTheChunksItCannotFindOnTheDisk) {
    const std::string old_bytes = test::pattern(16 * CS + 100, 11);
    const std::string other = test::pattern(3 * CS, 12);
    std::string one_byte = old_bytes;
    one_byte[5 * CS + 7] ^= 0x01;
    std::string moved = old_bytes.substr(0, 9 * CS + 1);
    std::swap_ranges(moved.begin(), moved.begin() + CS, moved.begin() + 8 * CS);
    struct Case {
        const char* name;
        std::string new_bytes;
        // What stands on the disk before the update, made from the installed old file.
        std::function<void(const fs::path& old_file)> damage;
        std::size_t expected_fetches;  // chunk requests of the update
        std::uint64_t expected_reused;
    };
    const std::vector<Case> cases = {
        {"one byte changed", one_byte, {}, 1, 16 * CS + 100 - CS},
        {"a chunk's worth inserted at the start shifts every chunk",
         test::pattern(CS + 1, 13) + old_bytes,
         {},
         18,
         0},
        {"chunks moved and the file cut short", moved, {}, 1, 9 * CS},
        {"the old file truncated halfway", one_byte,
         [](const fs::path& old) { fs::resize_file(old, 8 * CS + 10); }, 1 + 9, 7 * CS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cdn cdn;
        const Manifest first = cdn.publish({{"Data/big.MPQ", old_bytes}, {"Data/other.MPQ", other}});
        cdn.installer(first).install(first.files);
        ASSERT_EQ(cdn.fetched(), _distinct_chunks(first.files[0]) + _distinct_chunks(first.files[1]));
        if (c.damage) c.damage(cdn.game / "Data/big.MPQ");

        const Manifest second = cdn.publish({{"Data/big.MPQ", c.new_bytes}, {"Data/other.MPQ", other}});
        Installer installer = cdn.installer(second);
        const auto [todo, correct] = installer.survey();
        ASSERT_EQ(todo.size(), 1u);
        EXPECT_EQ(correct, 1u);
        const std::size_t before = cdn.fetched();
        InstallFigures expected;
        std::uint64_t last_done = 0;
        installer.install(
            todo,
            [&](std::uint64_t done, std::uint64_t total, const std::string&, double) {
                EXPECT_GT(done, last_done);
                EXPECT_LE(done, total);
                last_done = done;
            },
            [&](const InstallFigures& figures) { expected = figures; });
        EXPECT_EQ(cdn.fetched() - before, c.expected_fetches);
        EXPECT_EQ(last_done, c.new_bytes.size());
        EXPECT_EQ(installer.figures().reused, c.expected_reused);
        EXPECT_EQ(installer.figures().downloaded, c.new_bytes.size() - c.expected_reused);
        EXPECT_EQ(expected.downloaded, installer.figures().downloaded);
        cdn.expect_matches(second);
    }
}

// The old bytes are read twice, once to find the chunks and once to copy them: a file that changes
// in between has its chunks fetched instead.
TEST(Installer, AnOldFileThatCannotBeReadWhenItsChunksAreCopiedFallsBackToFetching) {
    Cdn cdn;
    const std::string old_bytes = test::pattern(12 * CS, 21);
    const Manifest first = cdn.publish({{"Data/big.MPQ", old_bytes}});
    cdn.installer(first).install(first.files);
    std::string new_bytes = old_bytes;
    new_bytes[0] ^= 0x01;
    const Manifest second = cdn.publish({{"Data/big.MPQ", new_bytes}});
    const std::size_t before = cdn.fetched();
    Installer installer = cdn.installer(second);
    installer.install(second.files, {}, [&](const InstallFigures& expected) {
        EXPECT_EQ(expected.downloaded, CS);
        fs::resize_file(cdn.game / "Data/big.MPQ", 6 * CS);
    });
    EXPECT_EQ(cdn.fetched() - before, 1u + 6u);
    EXPECT_EQ(installer.figures().reused, 5 * CS);
    cdn.expect_matches(second);
}

// A chunk that several files need, or one file several times, is fetched once per install.
TEST(Installer, AChunkNeededInSeveralPlacesIsFetchedOnce) {
    Cdn cdn;
    const std::string block = test::pattern(CS, 31);
    const std::string tail = test::pattern(100, 32);
    const std::string repeated = block + block + block + tail;
    const Manifest manifest = cdn.publish({{"a.MPQ", repeated}, {"b.MPQ", block + tail}, {"c.MPQ", block}});
    Installer installer = cdn.installer(manifest);
    installer.install(manifest.files);
    EXPECT_EQ(cdn.fetched(), 2u);  // the block and the tail
    EXPECT_EQ(installer.figures().downloaded, CS + 100);
    cdn.expect_matches(manifest);
}

// A single large file is fetched by every worker at once, each chunk written at its own offset.
TEST(Installer, ChunksOfOneFileArriveOutOfOrderAndTheFileStillVerifies) {
    Cdn cdn;
    const std::string bytes = test::pattern(64 * CS + 5, 41);
    const Manifest manifest = cdn.publish({{"Data/huge.MPQ", bytes}, {"Wow.exe", "client"}});
    std::mutex mutex;
    std::uint64_t last_done = 0;
    std::size_t calls = 0;
    Installer installer = cdn.installer(manifest);
    installer.install(manifest.files,
                      [&](std::uint64_t done, std::uint64_t total, const std::string&, double) {
                          std::scoped_lock lock(mutex);
                          EXPECT_GT(done, last_done);
                          EXPECT_EQ(total, bytes.size() + 6);
                          last_done = done;
                          ++calls;
                      });
    EXPECT_EQ(calls, 66u);
    EXPECT_EQ(last_done, bytes.size() + 6);
    EXPECT_EQ(cdn.fetched(), 66u);
    // Each worker keeps its connection from chunk to chunk (not yet in the Windows build).
    if (!test::WINDOWS_BUILD) {
        EXPECT_LE(cdn.server->connections("/chunks/"), 8u);
    }
    EXPECT_FALSE(fs::exists(cdn.game / "Data/huge.MPQ.part"));
    cdn.expect_matches(manifest);
}

// A cancel ends the chunk downloads in flight: the install does not wait on chunks the server holds back.
TEST(Installer, ACancelEndsTheChunkDownloadsInFlight) {
    if (test::WINDOWS_BUILD)
        GTEST_SKIP() << "the Windows session sees a cancel only between blocks: a stall runs to its time-out";
    TempDir store;
    TempDir game;
    const Manifest manifest = test::publish(store / "www", {{"Data/big.MPQ", test::pattern(4 * CS, 51)}}, CS);
    test::FaultServer server(store / "www");
    for (const std::string& digest : manifest.files[0].chunks)
        server.fail(std::string("/").append(chunk_path(digest)), test::Fault{.stall_seconds = 300});
    Installer installer(manifest, game.path(),
                        std::make_shared<HttpSource>(server.url("/"), 240s, 2, server.ca_file()), 8);
    std::thread canceller([&] {
        EXPECT_TRUE(server.wait_until_stalled("/chunks/"));
        installer.cancel();
    });
    const auto started = std::chrono::steady_clock::now();
    test::expect_throw<Cancelled>([&] { installer.install(manifest.files); }, "cancelled");
    canceller.join();
    // The time-out is four minutes and every stall five; only the cancel ends the install this early.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 120s);
    EXPECT_FALSE(fs::exists(game / "Data/big.MPQ"));
}

// On a slow link the bar moves as the bytes of a chunk arrive, not once the chunk is whole, and the
// rate is what the link gives. nginx holds each connection to RATE bytes a second after its first
// second, in which it may send a second's worth at once; the rate is checked once that burst weighs
// little in the last few seconds.
TEST(Installer, OnASlowLinkTheBarMovesEverySecondAndTheRateIsTheLinks) {
    constexpr std::uint64_t RATE = 128 * 1024;
    constexpr std::size_t CONNECTIONS = 4;
    constexpr std::uint64_t LARGE = 7 * RATE;  // one chunk per connection, about 6 seconds each
    TempDir store;
    TempDir game;
    const Manifest manifest =
        test::publish(store.path(), {{"Data/big.MPQ", test::pattern(CONNECTIONS * LARGE, 61)}}, LARGE);
    test::HttpsServer server(store.path(), "limit_rate " + std::to_string(RATE) + "; output_buffers 1 16k;");
    Installer installer(manifest, game.path(),
                        std::make_shared<HttpSource>(server.url("/"), 30s, 2, server.ca_file()), CONNECTIONS);
    struct Report {
        std::chrono::steady_clock::time_point at;
        std::uint64_t done;
        double rate;
    };
    std::vector<Report> reports;
    installer.install(manifest.files,
                      [&](std::uint64_t done, std::uint64_t, const std::string&, double rate) {
                          reports.push_back({std::chrono::steady_clock::now(), done, rate});
                      });
    ASSERT_GE(reports.size(), 2u);
    const auto started = reports.front().at;
    const double link = static_cast<double>(RATE * CONNECTIONS);
    std::size_t checked = 0;
    for (std::size_t i = 1; i < reports.size(); ++i) {
        SCOPED_TRACE("report " + std::to_string(i));
        EXPECT_GT(reports[i].done, reports[i - 1].done);
        EXPECT_LE(reports[i].at - reports[i - 1].at, 1s);
        const double seconds = std::chrono::duration<double>(reports[i].at - started).count();
        // The last chunks end close together; until then every connection is busy.
        if (seconds >= 3.5 && reports[i].done < manifest.files[0].size * 3 / 4) {
            EXPECT_NEAR(reports[i].rate, link, link / 3);
            ++checked;
        }
    }
    EXPECT_GT(checked, 0u);
    EXPECT_EQ(reports.back().done, manifest.files[0].size);
}

}  // namespace
}  // namespace vtl::core::delivery
