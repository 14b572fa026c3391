/*
 * Exercises the HTTPS chunk source against local test servers, checking both the bytes it returns
 * and the requests the server counted. Fixture tests store one small chunk, script a fault for its
 * path where needed, fetch it by digest, then compare the request count with the number of
 * attempts expected. Pauses between attempts go into a list where the fixture builds the source,
 * so the back-off can be checked without waiting. Separate tests cover base URL handling, the
 * back-off table and eight threads sharing one source. Faults have to be set before the fetch they
 * are meant to affect.
 */
#include "core/delivery/http_source.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/errors.h"
#include "core/delivery/manifest.h"
#include "support/expect_throw.h"
#include "support/fault_server.h"
#include "support/https_server.h"
#include "support/temp_dir.h"
#include "support/wine.h"

namespace vtl::core::delivery {
namespace {

using namespace std::chrono_literals;
using test::Fault;
using test::FaultServer;
using test::TempDir;

// The source does not verify chunks, so any name in digest form will do.
constexpr std::string_view DIGEST = "3fa9c0de5b7e41d28a6f90b1c2d3e4f5a6b7c8d9e0f1a2b3c4d5e6f7a8b9c0d1";

// Each test gets its own directory and server, so request counts start from zero and a scripted
// fault cannot leak into another test.
class HttpSourceTest : public ::testing::Test {
protected:
    // The chunk lies under www/store while the server's root is www, so the base URL needs the
    // /store part to reach it.
    HttpSourceTest() {
        test::write_file(m_dir / ("www/store/" + chunk_path(DIGEST)), "chunk bytes");
        m_server = std::make_unique<FaultServer>(m_dir / "www");
    }
    // The waits between attempts are recorded, not slept.
    HttpSource source(std::chrono::seconds timeout = 30s, int retries = 4) const {
        // The pause callback captures this, so a source made here must not outlive the fixture.
        return HttpSource(m_server->url("/store"), timeout, retries, m_server->ca_file(), MAX_CHUNK_SIZE,
                          [this](std::chrono::milliseconds wait) { m_waits.push_back(wait); });
    }
    // Faults and counts are keyed by this path, which has a single slash after the store folder.
    std::string chunk_url_path() const { return "/store/" + chunk_path(DIGEST); }

    // Declared before the server so that it is destroyed after it: the served files outlast the
    // server.
    TempDir m_dir;
    std::unique_ptr<FaultServer> m_server;
    // Mutable because source() is const, yet the callback it hands out appends here.
    mutable std::vector<std::chrono::milliseconds> m_waits;
};

TEST(HttpSourceBase, EndsInExactlyOneSlashHoweverGiven) {
    for (const char* base :
         {"https://cdn.example/game", "https://cdn.example/game/", "https://cdn.example/game///"}) {
        SCOPED_TRACE(base);
        const HttpSource source(base);
        EXPECT_EQ(source.base(), "https://cdn.example/game/");
        EXPECT_EQ(source.url_of(DIGEST), "https://cdn.example/game/chunks/3f/" + std::string(DIGEST));
    }
}

TEST_F(HttpSourceTest, FetchesChunkBelowBaseGivenWithSeveralSlashes) {
    const HttpSource slashes(m_server->url("/store///"), 30s, 4, m_server->ca_file());
    EXPECT_EQ(slashes.get(DIGEST), "chunk bytes");
    EXPECT_EQ(m_server->count(chunk_url_path()), 1);
}

TEST_F(HttpSourceTest, ReturnsChunkThatArrivesOnThirdAttempt) {
    // Two failures and then the real chunk: 2 + 1 gives the three requests counted below.
    m_server->fail(chunk_url_path(), Fault{.status = 500, .times = 2});
    EXPECT_EQ(source().get(DIGEST), "chunk bytes");
    EXPECT_EQ(m_server->count(chunk_url_path()), 3);
}

TEST_F(HttpSourceTest, BlocksOfAnAttemptThatEndsShortAreTakenBackBeforeTheRetry) {
    m_server->fail(chunk_url_path(), Fault{.short_body = true, .times = 1});
    std::string got;
    std::vector<std::string> restarted_after;
    const CancelFlag never;
    source().get_blocks(
        DIGEST, [&](std::string_view block) { got.append(block); },
        [&] {
            // Blocks reach the caller before the attempt is known to be complete, so the restart
            // callback has to drop them. Without the clear, the result would be the partial text
            // followed by the whole chunk.
            restarted_after.push_back(got);
            got.clear();
        },
        never);
    EXPECT_EQ(got, "chunk bytes");
    ASSERT_EQ(restarted_after.size(), 1u);
    EXPECT_FALSE(restarted_after[0].empty());  // The half that came before the connection closed.
    EXPECT_EQ(m_server->count(chunk_url_path()), 2);
}

TEST_F(HttpSourceTest, FailsAfterFourAttemptsNamingDigestAndStatus) {
    // With no times given, the fault holds for all four requests; a 404 is retried just as a 500
    // is.
    m_server->fail(chunk_url_path(), Fault{.status = 404});
    test::expect_throw<ChunkError>([&] { source().get(DIGEST); }, "3fa9c0de5b7e: 404 Not Found");
    EXPECT_EQ(m_server->count(chunk_url_path()), 4);
    EXPECT_EQ(m_waits,
              (std::vector<std::chrono::milliseconds>{500ms, 1000ms, 2000ms}));  // none after the last
}

TEST(HttpSourceRetryWait, DoublesFromHalfASecondUpToEight) {
    // The attempt number counts from zero: attempt 3 waits 500 ms * 8 = 4 s, attempt 4 reaches the
    // 8 s ceiling, and later ones stay there.
    const std::chrono::milliseconds expected[] = {500ms, 1000ms, 2000ms, 4000ms, 8000ms, 8000ms, 8000ms};
    for (int attempt = 0; attempt < 7; ++attempt)
        EXPECT_EQ(retry_wait(attempt), expected[attempt]) << attempt;
}

TEST_F(HttpSourceTest, FailsEachAttemptThatStallsPastTimeOutOrEndsShort) {
    struct Case {
        const char* name;
        Fault fault;
    };
    const Case cases[] = {{"stall", Fault{.stall_seconds = 60}}, {"short body", Fault{.short_body = true}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_server->fail(chunk_url_path(), c.fault);
        const auto started = std::chrono::steady_clock::now();
        // One attempt only, so the elapsed time holds no back-off and no second time-out.
        test::expect_throw<ChunkError>([&] { source(1s, 1).get(DIGEST); }, "3fa9c0de5b7e: ...");
        // A stall of a minute fails this early only through the source's one-second time-out.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
    }
}

TEST_F(HttpSourceTest, ReturnsWrongBytesUncheckedForTheInstallerToRefuse) {
    m_server->fail(chunk_url_path(), Fault{.wrong_bytes = true});
    const std::string got = source().get(DIGEST);
    // The size is right and only the content differs, so a length check could not tell this chunk
    // from a good one.
    EXPECT_EQ(got.size(), std::string("chunk bytes").size());
    EXPECT_NE(got, "chunk bytes");
}

TEST_F(HttpSourceTest, CutsOffABodyLongerThanAnyChunkWithoutAnotherAttempt) {
    // The chunk is exactly 11 bytes long, so this limit shows that a body equal to the maximum is
    // accepted; 10 is the first limit that refuses it.
    const HttpSource exact(m_server->url("/store"), 30s, 4, m_server->ca_file(), 11);
    EXPECT_EQ(exact.get(DIGEST), "chunk bytes");
    const HttpSource smaller(m_server->url("/store"), 30s, 4, m_server->ca_file(), 10);
    test::expect_throw<ChunkError>(
        [&] { smaller.get(DIGEST); },
        "3fa9c0de5b7e: the server sent more than 10 bytes, more than a chunk holds");
    // One request from each source: although four attempts are allowed, an oversized body is not
    // asked for again.
    EXPECT_EQ(m_server->count(chunk_url_path()), 2);
}

TEST_F(HttpSourceTest, SendsUserAgentVantorelAndNoOtherAddedHeader) {
    source().get(DIGEST);
    const auto requests = m_server->requests();
    ASSERT_EQ(requests.size(), 1u);
    // Host, and Accept (curl) or Connection (WinHTTP), are what the client sends by itself; nothing asks
    // for compression.
    std::map<std::string, std::string> headers(requests[0].headers.begin(), requests[0].headers.end());
    // Checked before the lookup below, since operator[] would insert a missing User-Agent and
    // change the size.
    EXPECT_EQ(headers.size(), 3u);
    EXPECT_EQ(headers["User-Agent"], "Vantorel");
    EXPECT_EQ(headers.count("Accept-Encoding"), 0u);
    EXPECT_EQ(headers.count("Host"), 1u);
}

TEST_F(HttpSourceTest, RefusesServerWithoutTrustedCertificate) {
    // No CA file is passed, so nothing vouches for the test server's certificate.
    const HttpSource untrusted(m_server->url("/store"), 30s, 1);
    try {
        untrusted.get(DIGEST);
        ADD_FAILURE() << "fetched from an untrusted server";
    } catch (const ChunkError& e) {
        const std::string_view message = e.what();
        // Twelve digest characters, a colon and a space make 14.
        EXPECT_EQ(message.substr(0, 14), "3fa9c0de5b7e: ");
        EXPECT_NE(message.find("certificate"), message.npos) << message;
    }
    // The connection is refused during the TLS handshake, before any request is sent.
    EXPECT_EQ(m_server->count(chunk_url_path()), 0);
}

TEST(HttpSourceWorkers, FetchFromOneSourceAtOnce) {
    TempDir dir;
    std::vector<std::string> digests;
    for (int i = 0; i < 16; ++i) {
        // The digest is only a distinct name here, not the hash of the content. Length and letter
        // both vary with i, so a body delivered to the wrong worker would show.
        digests.push_back(sha256("chunk " + std::to_string(i)));
        test::write_file(dir / ("www/" + chunk_path(digests.back())), std::string(100000 + i, char('a' + i)));
    }
    test::HttpsServer server(dir / "www");
    // A generous time-out: eight handshakes at once on a loaded machine (or under Wine) are slow, and
    // a second attempt would open a connection of its own.
    const HttpSource source(server.url("/"), 60s, 1, server.ca_file());
    std::vector<std::string> got(digests.size());
    std::vector<std::thread> workers;
    for (std::size_t w = 0; w < 8; ++w) {
        workers.emplace_back([&, w] {
            // Worker w takes chunks w and w + 8, for example 3 and 11. No two threads write the
            // same element and the vector is never resized, so no lock is needed.
            for (std::size_t i = w; i < digests.size(); i += 8) {
                try {
                    got[i] = source.get(digests[i]);
                } catch (const std::exception& e) {
                    // An exception leaving a thread would end the whole program; stored as text,
                    // it fails the comparison below instead.
                    got[i] = e.what();
                }
            }
        });
    }
    for (std::thread& t : workers) t.join();
    for (std::size_t i = 0; i < digests.size(); ++i)
        EXPECT_EQ(got[i], std::string(100000 + i, char('a' + i)));
    // Each worker's chunks after its first go over a connection kept open.
    EXPECT_LE(server.connections("/chunks/"), 8u);
}

// A cancel while the source waits to try a failed chunk again ends the wait.
TEST_F(HttpSourceTest, ACancelEndsTheWaitBeforeTheNextAttempt) {
    m_server->fail(chunk_url_path(), Fault{.status = 500});
    // The default pause sleeps; waits of 0.5, 1, 2, 4, 8, 8 ... seconds add up to minutes.
    const HttpSource patient(m_server->url("/store"), 30s, 40, m_server->ca_file());
    CancelFlag cancel;
    // Waiting for the second request puts the cancel at about the start of the one-second pause
    // that follows the second failure.
    std::thread canceller([&] {
        while (m_server->count(chunk_url_path()) < 2) std::this_thread::sleep_for(20ms);
        cancel.set();
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(patient.get_blocks(
                     DIGEST, [](std::string_view) {}, [] {}, cancel),
                 Cancelled);
    canceller.join();
    // Forty attempts would pause 0.5 + 1 + 2 + 4 + 35 * 8 = 287.5 seconds, well past this bound.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 120s);
    // Allows one further request in case the cancelling thread is scheduled late.
    EXPECT_LE(m_server->count(chunk_url_path()), 3);
}

}  // namespace
}  // namespace vtl::core::delivery
