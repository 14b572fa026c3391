/*
 * Serves a small addon archive from a local HTTPS server and checks what download() returns,
 * reports and refuses. The fixture builds the archive, writes it to the web folder and hands out
 * catalogue entries whose digest matches it; each test then spoils one thing, such as the digest,
 * the size or the server's answer. Failures have to arrive as AddonError with a sentence fit for
 * the player, so the wording is checked too. The last test runs install_by_id() from catalogue to
 * installed folder and saved state.
 */
#include "core/addons/download.h"

#include <gtest/gtest.h>

#include <random>

#include "base/errors.h"
#include "core/addons/install.h"
#include "core/addons/state.h"
#include "platform/http.h"
#include "platform/sha256.h"
#include "support/expect_throw.h"
#include "support/fault_server.h"
#include "support/https_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/zip_craft.h"

namespace vtl::core::addons {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

// The fixed seed gives the same bytes on every run. Random bytes hardly compress, so an archive
// holding them keeps roughly their size and the number of download blocks stays predictable.
std::string noise(std::size_t size) {
    std::mt19937 random(7);
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(random());
    return out;
}

// An addon archive served by the scripted HTTPS server on 127.0.0.1.
class AddonDownload : public ::testing::Test {
protected:
    AddonDownload() {
        // The 600 KiB member puts the archive between two and three blocks of 256 KiB, which the
        // progress test relies on. Making it smaller than 512 KiB or larger than 768 KiB would
        // change the number of reports.
        archive = test::make_zip({{"Alpha/Alpha.toc", "## Interface: 30300"},
                                  {"Alpha/media.blp", noise(600 * 1024), false, true}});
        test::write_file(temp / "www/alpha.zip", archive);
        server = std::make_unique<test::FaultServer>(temp / "www");
        options.endpoint = server->cdn();
        options.endpoint.download_timeout = 20s;
    }
    // The digest is computed from the archive in memory, so an untouched entry passes
    // verification. The size is not set here; tests that depend on it set it themselves.
    Entry entry() const {
        Entry e;
        e.id = "alpha";
        e.url = server->url("/alpha.zip");
        e.name = "Alpha Bars";
        e.sha256 = platform::to_hex(platform::sha256_digest(archive));
        return e;
    }

    // Declared before the server, so it is destroyed after it: the folder being served outlasts
    // the server that reads from it.
    TempDir temp;
    std::string archive;
    std::unique_ptr<test::FaultServer> server;
    DownloadOptions options;
};

TEST_F(AddonDownload, ReturnsTheVerifiedArchiveReportingEveryBlock) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
    const std::string body = download(
        entry(), [&](std::uint64_t got, std::uint64_t total) { reports.emplace_back(got, total); }, options);
    EXPECT_EQ(body, archive);
    ASSERT_EQ(reports.size(), 3u);  // Two whole blocks of 256 KiB, then the rest.
    EXPECT_EQ(reports[0], std::make_pair(BLOCK, std::uint64_t{archive.size()}));
    EXPECT_EQ(reports[1].first, 2 * BLOCK);
    EXPECT_EQ(reports[2], std::make_pair(std::uint64_t{archive.size()}, std::uint64_t{archive.size()}));
    bool agent = false;
    // Held in a named variable so that the headers stay alive throughout the loop below.
    const auto requests = server->requests();
    for (const auto& [name, value] : requests.back().headers)
        if (name == "User-Agent" || name == "user-agent") agent = value == "Vantorel-Launcher";
    EXPECT_TRUE(agent);
}

TEST_F(AddonDownload, RefusesAnEntryWithoutDigestBeforeAnyRequest) {
    Entry e = entry();
    e.sha256.clear();
    test::expect_throw<AddonError>(
        [&] { download(e, {}, options); },
        "alpha: the catalogue gives no SHA-256 digest to check the archive against, so it is "
        "not downloaded.");
    // A count of zero shows that the missing digest is noticed before the server is contacted, not
    // after the body has arrived.
    EXPECT_EQ(server->count("/alpha.zip"), 0);
}

TEST_F(AddonDownload, RefusesBytesThatDoNotMatchTheCatalogue) {
    Entry e = entry();
    // Taken before the digest is overwritten: the refusal shows the first 12 digits of the
    // expected and of the actual digest, and the actual one is still that of the unchanged
    // archive.
    const std::string got = e.sha256.substr(0, 12);
    // Has the full 64 digits of a SHA-256 digest, so the entry gets past the missing-digest check
    // and fails only at the comparison.
    e.sha256 = std::string(64, 'a');
    test::expect_throw<AddonError>(
        [&] { download(e, {}, options); },
        "Alpha Bars was not installed: its download does not match the catalogue (expected aaaaaaaaaaaa, "
        "got " +
            got + "), so it may be damaged. Try again later; if it keeps failing, tell the realm.");
    // Now the entry is right and the served bytes are wrong. The digest of the altered body is not
    // known here, so the expected sentence breaks off before the digests.
    server->fail("/alpha.zip", test::Fault{.wrong_bytes = true});
    test::expect_throw<AddonError>(
        [&] { download(entry(), {}, options); },
        "Alpha Bars was not installed: its download does not match the catalogue...");
}

// The catalogue's size is for progress: a body somewhat longer than it is still judged by its digest, and
// only one far longer than it (or than the ceiling) is stopped.
TEST_F(AddonDownload, StopsOnlyABodyFarLongerThanTheCatalogueSaysOrTheCeiling) {
    Entry e = entry();
    // One byte less than the real body. The cap is twice the stated size plus 1 MiB, so a slightly
    // stale catalogue size does not stop a download whose digest matches.
    e.size = archive.size() - 1;
    EXPECT_EQ(download(e, {}, options), archive);
    e.size = 1000;
    EXPECT_EQ(download(e, {}, options), archive);  // 2 x 1000 + 1 MiB is more than the archive's 600 KiB
    const std::uint64_t mib = 1024 * 1024;
    struct Case {
        std::optional<std::uint64_t> size;
        std::uint64_t ceiling, cap;
    };
    // The cap is the smaller of the ceiling and twice the size plus 1 MiB; with no size it is the
    // ceiling alone. For 100 MiB that gives 201 MiB, still under the default ceiling, while 200
    // MiB would give 401 MiB and is held to the ceiling. In the last row 2000 bytes plus 1 MiB
    // gives way to 4096.
    const Case cases[] = {{std::nullopt, MAX_ARCHIVE_BYTES, MAX_ARCHIVE_BYTES},
                          {1000, MAX_ARCHIVE_BYTES, 2000 + mib},
                          {100 * mib, MAX_ARCHIVE_BYTES, 201 * mib},
                          {200 * mib, MAX_ARCHIVE_BYTES, MAX_ARCHIVE_BYTES},
                          {1000, 4096, 4096}};
    for (const Case& c : cases) {
        Entry sized = entry();
        sized.size = c.size;
        EXPECT_EQ(size_cap(sized, c.ceiling), c.cap) << c.size.value_or(0) << " " << c.ceiling;
    }
    DownloadOptions low = options;
    // The entry has no size, so the ceiling alone sets the cap and the sentence names 4096 bytes.
    low.ceiling = 4096;
    test::expect_throw<AddonError>(
        [&] { download(entry(), {}, low); },
        "Alpha Bars was not installed: its download grew past 4096 bytes, far more than the catalogue says "
        "it is, so it was stopped. Try again later; if it keeps failing, tell the realm.");
}

TEST_F(AddonDownload, NetworkFailuresAreSentencesNamingTheAddon) {
    struct Case {
        const char* name;
        test::Fault fault;
        std::string sentence;
    };
    // A body cut short is reported as a connection problem, not as a digest mismatch: the transfer
    // has to be complete before its digest says anything about the archive.
    const Case cases[] = {
        {"error status", test::Fault{.status = 500},
         "Alpha Bars was not installed: the realm's download server did not send it (HTTP 500). Try again "
         "later; if it keeps failing, tell the realm."},
        {"cut short", test::Fault{.short_body = true},
         "Alpha Bars was not installed: the realm's download server cannot be reached. Check your internet "
         "connection, then try again."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->fail("/alpha.zip", c.fault);
        test::expect_throw<AddonError>([&] { download(entry(), {}, options); }, c.sentence);
    }
}

// The whole path a player's click takes: the catalogue and the archive from nginx on 127.0.0.1.
TEST(AddonInstallOverHttps, InstallsByIdFromTheCatalogueAndRefusesAnUnknownId) {
    TempDir temp;
    // Points the launcher's saved state into the temporary folder, so load_state() below sees just
    // what this test installed.
    test::ScopedEnv local{"LOCALAPPDATA", temp.path().string()};
    test::write_file(temp / "Game/Wow.exe", "game");
    const std::string archive =
        test::make_zip({{"Alpha/Alpha.toc", "## Interface: 30300"}, {"Alpha/a.lua", "a"}});
    test::write_file(temp / "www/files/alpha.zip", archive);
    test::HttpsServer server(temp / "www");
    const std::string digest = platform::to_hex(platform::sha256_digest(archive));
    // Written only after the server has started, because the catalogue has to contain the
    // archive's full address on that server.
    test::write_file(temp / "www/addons.json",
                     R"({"addons": [{"id": "alpha", "name": "Alpha", "version": "1.0", "url": ")" +
                         server.url("/files/alpha.zip") + R"(", "sha256": ")" + digest + "\"}]}");
    InstallOptions options;
    // The catalogue and the archive are fetched with separate endpoint settings, so both have to
    // point at the test server.
    options.source = Source{server.url("/addons.json"), server.cdn()};
    options.download.endpoint = server.cdn();
    // This folder holds no Wow.exe, which is what makes it count as having no game.
    test::expect_throw<AddonError>([&] { install_by_id(temp / "Nothing", "alpha", options); },
                                   "Install the game first.");
    test::expect_throw<AddonError>([&] { install_by_id(temp / "Game", "beta", options); },
                                   "That addon is not in the catalogue.");
    const InstallResult result = install_by_id(temp / "Game", "alpha", options);
    EXPECT_EQ(result.folders, std::vector<std::string>{"Alpha"});
    EXPECT_EQ(result.files, 2u);
    EXPECT_EQ(test::read_file(temp / "Game/Interface/AddOns/Alpha/a.lua"), "a");
    EXPECT_EQ(load_state().at("alpha").version, "1.0");
    EXPECT_EQ(to_json(result), Value(Object{{"id", "alpha"}, {"folders", Array{"Alpha"}}, {"files", 2}}));
}

}  // namespace
}  // namespace vtl::core::addons
