// vantorel-tool install from a chunk store served over HTTPS, as a player's machine would fetch it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/delivery/manifest.h"
#include "support/connect_proxy.h"
#include "support/https_server.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"

namespace vtl::tools {
namespace {

using test::ToolRun;

// Publishes a small game folder, serves the store over HTTPS and installs from it, first without
// the test authority and then with it. The survey at the end compares the installed folder with
// the published manifest.
TEST(InstallOverHttps, InstallsPublishedClientFromNginxAndSurveysClean) {
    test::TempDir dir;
    // One full chunk and a second of 12,345 bytes, so the install has to join chunks and handle a
    // short last one.
    const std::string big(core::delivery::CHUNK + 12345, 'b');  // two chunks
    test::write_file(dir / "game/Wow.exe", "program");
    test::write_file(dir / "game/Data/common.MPQ", big);
    // An empty file has no content to fetch, yet it must still be counted as correct by the
    // survey.
    test::write_file(dir / "game/Data/enUS/empty.txt", "");
    // The store lies in a folder below the server's root, which is why the addresses have /store/
    // in them.
    ASSERT_EQ(test::run_tool({"publish", (dir / "game").string(), (dir / "www/store").string()}).code, 0);
    test::HttpsServer server(dir / "www");
    const std::string target = (dir / "target").string();

    // Without --ca-file the server's certificate comes from an unknown authority, so the install
    // must fail and say why. The next run uses the same target, so this failure must not get in
    // its way.
    const ToolRun untrusted = test::run_tool({"install", server.url("/store/"), target});
    EXPECT_EQ(untrusted.code, 1);
    EXPECT_NE(untrusted.output.find("certificate"), std::string::npos) << untrusted.output;

    const ToolRun install =
        test::run_tool({"install", server.url("/store/"), target, "--ca-file", server.ca_file().string()});
    ASSERT_EQ(install.code, 0) << install.output;
    EXPECT_EQ(test::read_file(dir / "target/Data/common.MPQ"), big);
    EXPECT_EQ(test::read_file(dir / "target/Wow.exe"), "program");

    const ToolRun survey = test::run_tool({"survey", (dir / "www/store/manifest.json").string(), target});
    EXPECT_EQ(survey.code, 0);
    // The three are Wow.exe, common.MPQ and empty.txt.
    EXPECT_NE(survey.output.find("0 files need work, 3 correct"), std::string::npos) << survey.output;
}

TEST(InstallOverHttps, LimitRateHoldsTheWholeInstallToTheRate) {
    test::TempDir dir;
    const std::string big(1 << 20, 'b');
    test::write_file(dir / "game/Data/common.MPQ", big);
    ASSERT_EQ(test::run_tool({"publish", (dir / "game").string(), (dir / "www/store").string()}).code, 0);
    test::HttpsServer server(dir / "www");
    const std::string target = (dir / "target").string();
    const std::string ca = server.ca_file().string();

    // A wrong argument gives 2, where a failed install gives 1. No CA file is passed, so the rate
    // has to be refused before the certificate can matter.
    const ToolRun wrong = test::run_tool({"install", server.url("/store/"), target, "--limit-rate", "fast"});
    EXPECT_EQ(wrong.code, 2);
    EXPECT_NE(wrong.output.find("--limit-rate takes a whole number of bytes per second"), std::string::npos)
        << wrong.output;

    // At 524,288 bytes a second, the 1,048,576 bytes of the file take two seconds.
    constexpr double RATE = 512 * 1024;
    const auto start = std::chrono::steady_clock::now();
    const ToolRun install = test::run_tool({"install", server.url("/store/"), target, "--ca-file", ca,
                                            "--limit-rate", std::to_string(int(RATE))});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(install.code, 0) << install.output;
    EXPECT_EQ(test::read_file(dir / "target/Data/common.MPQ"), big);
    // The bound allows a rate 10% too high: 1,048,576 / 576,716.8 is about 1.82 seconds. There is
    // no upper bound, because a busy machine may take longer.
    EXPECT_GE(seconds, static_cast<double>(big.size()) / (1.1 * RATE));
}

TEST(InstallOverHttps, MirrorServesTheChunksTheSourceLacks) {
    test::TempDir dir;
    const std::string big(300'000, 'm');
    test::write_file(dir / "game/Data/common.MPQ", big);
    ASSERT_EQ(test::run_tool({"publish", (dir / "game").string(), (dir / "www/store").string()}).code, 0);
    // The source holds the manifest alone: every chunk is a 404 there.
    test::write_file(dir / "bare/store/manifest.json", test::read_file(dir / "www/store/manifest.json"));
    test::HttpsServer mirror(dir / "www");
    test::HttpsServer source(dir / "bare");
    // The two servers have separate CA files, and the tool is given one --ca-file. PEM
    // certificates can follow one another in a file, so joining the texts is enough.
    test::write_file(dir / "anchors.pem",
                     test::read_file(mirror.ca_file()) + test::read_file(source.ca_file()));
    const ToolRun install =
        test::run_tool({"install", source.url("/store/"), (dir / "target").string(), "--ca-file",
                        (dir / "anchors.pem").string(), "--mirror", mirror.url("/store/")});
    ASSERT_EQ(install.code, 0) << install.output;
    // The source has no chunks at all, so these bytes can only have come from the mirror.
    EXPECT_EQ(test::read_file(dir / "target/Data/common.MPQ"), big);
}

TEST(InstallOverHttps, TheManifestComesFromTheFirstBaseThatServesOneThatReads) {
    test::TempDir dir;
    const std::string big(200'000, 'f');
    test::write_file(dir / "game/Data/common.MPQ", big);
    ASSERT_EQ(test::run_tool({"publish", (dir / "game").string(), (dir / "www/store").string()}).code, 0);
    test::HttpsServer mirror(dir / "www");
    struct Case {
        const char* name;      // also the name of the case's folders
        const char* manifest;  // what the first base serves; null: nothing (404)
    };
    // The second manifest is well-formed JSON, but its files entry is a number, so it fails when
    // read as a manifest and not when fetched.
    const Case cases[] = {{"missing", nullptr}, {"unreadable", "{\"files\": 7}"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path bare = dir / "bare" / c.name;
        // Made in both cases, so that the server has a folder to serve even when the manifest is
        // missing.
        std::filesystem::create_directories(bare / "store");
        if (c.manifest) test::write_file(bare / "store/manifest.json", c.manifest);
        test::HttpsServer source(bare);
        // Written again in each round, because each round starts a new source server with a CA
        // file of its own.
        test::write_file(dir / "anchors.pem",
                         test::read_file(mirror.ca_file()) + test::read_file(source.ca_file()));
        // Each case has its own target, so the second cannot pass on files the first one
        // installed.
        const std::filesystem::path target = dir / "target" / c.name;
        const ToolRun install =
            test::run_tool({"install", source.url("/store/"), target.string(), "--ca-file",
                            (dir / "anchors.pem").string(), "--mirror", mirror.url("/store/")});
        ASSERT_EQ(install.code, 0) << install.output;
        EXPECT_EQ(test::read_file(target / "Data/common.MPQ"), big);
        // Without the mirror, the first base's failure is what is told.
        const ToolRun alone = test::run_tool({"install", source.url("/store/"), (dir / "alone").string(),
                                              "--ca-file", (dir / "anchors.pem").string()});
        EXPECT_EQ(alone.code, 1);
        // An unreadable manifest is reported as not valid, a missing one by the address that could
        // not be fetched.
        EXPECT_NE(alone.output.find(c.manifest ? "The manifest is not valid"
                                               : "cannot fetch " + source.url("/store/manifest.json")),
                  std::string::npos)
            << alone.output;
    }
}

TEST(InstallOverHttps, ProxyCarriesTheWholeInstallAndAProxyThatRefusesIsNamed) {
    test::TempDir dir;
    const std::string big(core::delivery::CHUNK + 4321, 'p');  // two chunks
    test::write_file(dir / "game/Data/common.MPQ", big);
    ASSERT_EQ(test::run_tool({"publish", (dir / "game").string(), (dir / "www/store").string()}).code, 0);
    test::HttpsServer server(dir / "www");
    const std::string target = (dir / "target").string();
    const std::string ca = server.ca_file().string();
    test::ConnectProxy proxy;

    const ToolRun install =
        test::run_tool({"install", server.url("/store/"), target, "--ca-file", ca, "--proxy", proxy.url()});
    ASSERT_EQ(install.code, 0) << install.output;
    EXPECT_EQ(test::read_file(dir / "target/Data/common.MPQ"), big);
    // The manifest and the chunks each came through a tunnel of the proxy to the server.
    std::string host_port = server.url("/").substr(std::string("https://").size());
    // The scheme was cut from the front, and this drops the closing slash, leaving host:port as a
    // CONNECT line has it.
    host_port.pop_back();
    const std::vector<std::string> seen = proxy.requests();
    // The loop below would pass on an empty list, so this count is what shows that the proxy was
    // used.
    EXPECT_GE(seen.size(), 2u);
    for (const std::string& line : seen) EXPECT_EQ(line, "CONNECT " + host_port + " HTTP/1.1");

    test::ConnectProxy refusing(test::ConnectProxy::Mode::Refuse);
    // A new target and the right CA file leave the proxy as the reason for the failure.
    const ToolRun refused = test::run_tool({"install", server.url("/store/"), (dir / "other").string(),
                                            "--ca-file", ca, "--proxy", refusing.url()});
    EXPECT_EQ(refused.code, 1);
    // The message must name the proxy's address, so a player can tell its refusal from a fault of
    // the server.
    EXPECT_NE(refused.output.find("the proxy " + refusing.host_port() + " did not pass the request on"),
              std::string::npos)
        << refused.output;

    // The scheme is refused as a wrong argument, with code 2, unlike the 1 for a proxy that turns
    // the request away.
    const ToolRun wrong = test::run_tool({"install", server.url("/store/"), target, "--proxy", "ftp://x:21"});
    EXPECT_EQ(wrong.code, 2);
    EXPECT_NE(wrong.output.find("The proxy address starts with ftp://"), std::string::npos) << wrong.output;
}

}  // namespace
}  // namespace vtl::tools
