#include "platform/http.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "support/connect_proxy.h"
#include "support/expect_throw.h"
#include "support/fault_server.h"
#include "support/https_server.h"
#include "support/temp_dir.h"
#include "support/wine.h"

namespace vtl::platform {
namespace {

using namespace std::chrono_literals;

// The time-out of requests that are meant to succeed: generous, since a loaded machine (or Wine) can
// keep an answer from the server on loopback waiting for seconds.
constexpr auto PATIENT = 30s;
using test::Fault;
using test::FaultServer;
using test::TempDir;

std::string _bytes(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return s;
}

TEST(HttpGet, FetchesWholeBodyAndBlocksWithAnnouncedLengthFromNginx) {
    TempDir dir;
    const std::string body = _bytes(3 << 20);
    test::write_file(dir / "www/data.bin", body);
    test::HttpsServer server(dir / "www");
    const HttpRequest request{server.url("/data.bin"), "Vantorel", PATIENT, server.ca_file()};

    EXPECT_EQ(http_get(request), body);

    std::optional<std::uint64_t> announced;
    int length_calls = 0;
    std::string joined;
    http_get_blocks(
        request,
        [&](std::optional<std::uint64_t> length) {
            ++length_calls;
            announced = length;
            EXPECT_TRUE(joined.empty());
        },
        [&](std::string_view block) { joined += block; });
    EXPECT_EQ(length_calls, 1);
    EXPECT_EQ(announced, body.size());
    EXPECT_EQ(joined, body);
}

TEST(HttpGet, FailsOnErrorStatusNamingCodeAndReason) {
    TempDir dir;
    FaultServer server(dir / "www");
    struct Case {
        int status;
        const char* text;
    };
    const Case cases[] = {
        {404, "404 Not Found"}, {500, "500 Internal Server Error"}, {503, "503 Service Unavailable"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        const std::string path = "/status/" + std::to_string(c.status);
        server.fail(path, Fault{.status = c.status});
        test::expect_throw<HttpError>(
            [&] {
                http_get({server.url(path), "Vantorel", PATIENT, server.ca_file()});
            },
            c.text);
    }
}

TEST(HttpGet, FailsOnShortBodyStallAndPlainHttp) {
    TempDir dir;
    test::write_file(dir / "www/short", _bytes(64 << 10));
    test::write_file(dir / "www/stall", _bytes(64 << 10));
    FaultServer server(dir / "www");
    server.fail("/short", Fault{.short_body = true});
    server.fail("/stall", Fault{.stall_seconds = 60});
    std::string plain = server.url("/short");
    plain.replace(0, 5, "http");

    struct Case {
        const char* name;
        std::string url;
    };
    const Case cases[] = {{"short body", server.url("/short")},
                          {"stall past the time-out", server.url("/stall")},
                          {"plain http", plain}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_THROW(http_get({c.url, "Vantorel", 1s, server.ca_file()}), HttpError);
        // The stall lasts a minute; only the one-second time-out ends the request this early.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
    }
}

TEST(HttpProxy, EveryRequestGoesThroughTheNamedProxyWhichAFailureNames) {
    TempDir dir;
    const std::string body = _bytes(300'000);
    test::write_file(dir / "www/data.bin", body);
    test::HttpsServer server(dir / "www");
    const std::string host_port = server.url("/").substr(std::string_view("https://").size());
    test::ConnectProxy proxy;
    HttpRequest request{server.url("/data.bin"), "Vantorel", PATIENT, server.ca_file()};
    request.proxy = proxy.url();

    EXPECT_EQ(http_get(request), body);
    HttpSession session;
    for (int k = 0; k < 2; ++k) {
        std::string got;
        session.get_blocks(request, {}, [&](std::string_view block) { got.append(block); });
        EXPECT_EQ(got, body);
    }
    const std::vector<std::string> seen = proxy.requests();
    ASSERT_FALSE(seen.empty());
    for (const std::string& line : seen)
        EXPECT_EQ(line, "CONNECT " + host_port.substr(0, host_port.size() - 1) + " HTTP/1.1");

    test::ConnectProxy refusing(test::ConnectProxy::Mode::Refuse);
    std::string gone;
    {
        const test::ConnectProxy stopped;
        gone = stopped.url();
    }
    for (const std::string& address : {refusing.url(), gone}) {
        SCOPED_TRACE(address);
        request.proxy = address;
        try {
            http_get(request);
            ADD_FAILURE() << "fetched through a proxy that passes nothing on";
        } catch (const HttpError& e) {
            const std::string named = address.substr(std::string_view("http://").size());
            EXPECT_EQ(e.proxy(), named);
            EXPECT_NE(std::string(e.what()).find("the proxy " + named + " did not pass the request on"),
                      std::string::npos)
                << e.what();
        }
    }
    EXPECT_FALSE(refusing.requests().empty());
}

TEST(HttpGet, FollowsRedirects) {
    TempDir dir;
    test::write_file(dir / "www/moved/here", "content");
    FaultServer server(dir / "www");
    server.fail("/old", Fault{.redirect = "/moved/here"});
    EXPECT_EQ(http_get({server.url("/old"), "Vantorel", PATIENT, server.ca_file()}), "content");
    EXPECT_EQ(server.count("/moved/here"), 1);
}

// A redirect to plain http or one that never ends is told in our words, not the HTTP library's.
TEST(HttpGet, RefusesInsecureAndEndlessRedirectsInPlainWords) {
    TempDir dir;
    test::write_file(dir / "www/file", "content");
    FaultServer server(dir / "www");
    const std::string plain = "http" + server.url("/file").substr(5);
    server.fail("/insecure", Fault{.redirect = plain});
    server.fail("/loop", Fault{.redirect = "/loop"});
    test::expect_throw<HttpError>(
        [&] {
            http_get({server.url("/insecure"), "Vantorel", PATIENT, server.ca_file()});
        },
        "the server redirected to an insecure address (not https); refused");
    test::expect_throw<HttpError>(
        [&] {
            http_get({server.url("/loop"), "Vantorel", PATIENT, server.ca_file()});
        },
        "the server redirected more than 10 times; refused");
    test::expect_throw<HttpError>(
        [&] {
            http_get({plain, "Vantorel", PATIENT, server.ca_file()});
        },
        "only https:// addresses are fetched");
    EXPECT_EQ(server.count("/file"), 0);
}

TEST(HttpGet, RefusesServerWhoseCertificateIsNotTrusted) {
    TempDir dir;
    test::write_file(dir / "www/file", "content");
    FaultServer server(dir / "www");
    test::expect_throw<HttpError>(
        [&] {
            http_get({server.url("/file"), "Vantorel", PATIENT, {}});
        },
        "...certificate...");
    EXPECT_EQ(server.count("/file"), 0);  // The handshake failed before the request went out.
    // A different authority is no better than none.
    test::HttpsServer other(dir / "www");
    test::expect_throw<HttpError>(
        [&] {
            http_get({server.url("/file"), "Vantorel", PATIENT, other.ca_file()});
        },
        "...certificate...");
    // WinHTTP cannot be stopped between the handshake and the request, so it checks a CA file's
    // authority once the request is out (and uses none of the answer); curl checks it before.
    if (!test::WINDOWS_BUILD) {
        EXPECT_EQ(server.count("/file"), 0);
    }
}

// A CA file adds its certificates to the trusted ones: any of several authorities in one file will do,
// and a file that holds no certificate at all is an error, never a silent fall-back.
TEST(HttpGet, CaFileAddsEveryCertificateItHolds) {
    TempDir dir;
    test::write_file(dir / "www/file", "content");
    test::HttpsServer server(dir / "www");
    test::HttpsServer other(dir / "www");
    test::write_file(dir / "both.pem", test::read_file(other.ca_file()) + test::read_file(server.ca_file()));
    EXPECT_EQ(http_get({server.url("/file"), "Vantorel", PATIENT, dir / "both.pem"}), "content");
    EXPECT_EQ(http_get({other.url("/file"), "Vantorel", PATIENT, dir / "both.pem"}), "content");
    if (!test::WINDOWS_BUILD) {
        test::write_file(dir / "none.pem", "no certificate here\n");
        EXPECT_THROW(http_get({server.url("/file"), "Vantorel", PATIENT, dir / "none.pem"}), HttpError);
    }
    // A file that changes between requests is read again.
    test::write_file(dir / "mine.pem", test::read_file(other.ca_file()));
    EXPECT_THROW(http_get({server.url("/file"), "Vantorel", PATIENT, dir / "mine.pem"}), HttpError);
    test::write_file(dir / "mine.pem", test::read_file(server.ca_file()));
    EXPECT_EQ(http_get({server.url("/file"), "Vantorel", PATIENT, dir / "mine.pem"}), "content");
}

TEST(HttpGet, SendsUserAgentAndAsksForNoCompression) {
    TempDir dir;
    test::write_file(dir / "www/file", "content");
    FaultServer server(dir / "www");
    http_get({server.url("/file"), "Vantorel-Launcher", PATIENT, server.ca_file()});

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    std::vector<std::string> names;
    for (const auto& [name, value] : requests[0].headers) {
        names.push_back(name);
        if (name == "User-Agent") {
            EXPECT_EQ(value, "Vantorel-Launcher");
        }
    }
    std::sort(names.begin(), names.end());
    // Besides the user agent, only what each client sends by itself: curl an Accept; WinHTTP nothing
    // for a one-off request, whose connection is not kept (a kept one adds Connection: Keep-Alive).
    const std::vector<std::string> own = test::WINDOWS_BUILD
                                             ? std::vector<std::string>{"Host", "User-Agent"}
                                             : std::vector<std::string>{"Accept", "Host", "User-Agent"};
    EXPECT_EQ(names, own);
}

TEST(HttpGetBlocks, PassesSinkExceptionThroughUnchanged) {
    TempDir dir;
    test::write_file(dir / "www/file", _bytes(1 << 20));
    test::HttpsServer server(dir / "www");
    struct Stop {};
    EXPECT_THROW(http_get_blocks(
                     {server.url("/file"), "Vantorel", PATIENT, server.ca_file()},
                     [](std::optional<std::uint64_t>) {}, [](std::string_view) { throw Stop{}; }),
                 Stop);
}

// A session keeps its connection for the requests after the first; the one-off calls never share one.
TEST(HttpSession, CarriesSuccessiveRequestsOverOneConnection) {
    TempDir dir;
    for (int i = 0; i < 5; ++i)
        test::write_file(dir / ("www/kept/" + std::to_string(i)), _bytes(100'000 + i));
    test::write_file(dir / "www/once/a", "a");
    test::HttpsServer server(dir / "www");

    HttpSession session;
    for (int i = 0; i < 5; ++i) {
        std::string got;
        session.get_blocks({server.url("/kept/" + std::to_string(i)), "Vantorel", PATIENT, server.ca_file()},
                           {}, [&](std::string_view block) { got += block; });
        EXPECT_EQ(got, _bytes(100'000 + i)) << i;
    }
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(http_get({server.url("/once/a"), "Vantorel", PATIENT, server.ca_file()}), "a");
    EXPECT_EQ(server.count("/kept/"), 5u);
    EXPECT_EQ(server.connections("/kept/"), 1u);
    EXPECT_EQ(server.connections("/once/"), 2u);
}

// A cancel ends a request that waits on a silent server long before its time-out would.
TEST(HttpSession, ACancelEndsARequestThatWaitsOnTheServer) {
    TempDir dir;
    test::write_file(dir / "www/stall", _bytes(64 << 10));
    FaultServer server(dir / "www");
    server.fail("/stall", Fault{.stall_seconds = 300});
    CancelFlag cancel;
    std::thread canceller([&] {
        EXPECT_TRUE(server.wait_until_stalled("/stall"));  // half the body sent, then nothing
        cancel.set();
    });
    HttpRequest request{server.url("/stall"), "Vantorel", 240s, server.ca_file()};
    request.cancel = &cancel;
    HttpSession session;
    const auto started = std::chrono::steady_clock::now();
    std::uint64_t received = 0;
    test::expect_throw<Cancelled>(
        [&] { session.get_blocks(request, {}, [&](std::string_view block) { received += block.size(); }); },
        "cancelled");
    canceller.join();
    // The time-out is four minutes and the stall five; only the cancel ends the request this early.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 120s);
    EXPECT_LT(received, 64u << 10);
    // A flag set before the request starts it not at all.
    const int before = server.count("/stall");
    EXPECT_THROW(session.get_blocks(request, {}, [](std::string_view) {}), Cancelled);
    EXPECT_EQ(server.count("/stall"), before);
}

TEST(HttpGetBlocks, TimesOnlyTheServerNotTheSinksOwnWork) {
    TempDir dir;
    const std::string body = _bytes(1 << 20);
    test::write_file(dir / "www/file", body);
    test::HttpsServer server(dir / "www");
    std::string joined;
    // A slow disk: the first block takes longer to store than the whole time-out.
    http_get_blocks({server.url("/file"), "Vantorel", 2s, server.ca_file()}, {}, [&](std::string_view block) {
        if (joined.empty()) std::this_thread::sleep_for(3s);
        joined += block;
    });
    EXPECT_EQ(joined, body);
}

}  // namespace
}  // namespace vtl::platform
