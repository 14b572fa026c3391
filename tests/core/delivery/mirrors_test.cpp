// Chunk objects from a mirror: an install whose first CDN base fails in each way a server can (no
// connection, 404, bytes that fail the digest, a stall past the time-out) completes from the second,
// and its result is the manifest's.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/delivery/http_source.h"
#include "core/delivery/installer.h"
#include "support/child_process.h"
#include "support/content.h"
#include "support/fault_server.h"
#include "support/https_server.h"
#include "support/temp_dir.h"

namespace vtl::core::delivery {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

constexpr std::uint64_t CS = 64 * 1024;

TEST(Mirrors, AnInstallWhoseFirstBaseFailsCompletesFromTheNext) {
    TempDir store;
    const Manifest manifest =
        test::publish(store / "www", {{"Data/big.MPQ", test::pattern(20 * CS + 7, 9)}}, CS);
    test::HttpsServer good(store / "www");
    const auto chunk_url = [&](std::size_t k) {
        return std::string("/").append(chunk_path(manifest.files[0].chunks[k]));
    };
    struct Case {
        const char* name;
        // Makes the failing first base; returns its address and its authority (empty: none).
        std::function<std::pair<std::string, fs::path>(std::vector<std::unique_ptr<test::FaultServer>>&)>
            first;
    };
    TempDir empty;
    test::HttpsServer missing(empty.path());
    const Case cases[] = {
        {"refusing connections",
         [](auto&) { return std::pair<std::string, fs::path>("https://127.0.0.1:9/", {}); }},
        {"404 for every chunk", [&](auto&) { return std::pair(missing.url("/"), missing.ca_file()); }},
        {"wrong bytes for some chunks",
         [&](auto& servers) {
             servers.push_back(std::make_unique<test::FaultServer>(store / "www"));
             for (std::size_t k : {0u, 3u, 7u})
                 servers.back()->fail(chunk_url(k), test::Fault{.wrong_bytes = true});
             return std::pair(servers.back()->url("/"), servers.back()->ca_file());
         }},
        {"stalling on a chunk",
         [&](auto& servers) {
             servers.push_back(std::make_unique<test::FaultServer>(store / "www"));
             servers.back()->fail(chunk_url(2), test::Fault{.stall_seconds = 600});
             return std::pair(servers.back()->url("/"), servers.back()->ca_file());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<test::FaultServer>> servers;
        const auto [first, first_ca] = c.first(servers);
        TempDir game;
        // One file of trust anchors for both servers.
        std::string anchors = test::read_file(good.ca_file());
        if (!first_ca.empty()) anchors += test::read_file(first_ca);
        test::write_file(game / "anchors.pem", anchors);
        settings::Endpoint endpoint;
        endpoint.base = first;
        endpoint.mirrors = {good.url("/")};
        endpoint.ca_file = game / "anchors.pem";
        endpoint.chunk_timeout = 3s;
        Installer installer(manifest, game / "client", std::make_shared<HttpSource>(endpoint), 4);
        EXPECT_EQ(installer.install(manifest.files), 1u);
        EXPECT_EQ(file_sha256(game / "client/Data/big.MPQ"), manifest.files[0].sha256);
    }
}

}  // namespace
}  // namespace vtl::core::delivery
