// The installer over the HTTPS chunk source, against the scripted fault server (a Linux test program).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/delivery/http_source.h"
#include "core/delivery/installer.h"
#include "support/content.h"
#include "support/fault_server.h"
#include "support/temp_dir.h"

namespace vtl::core::delivery {
namespace {

using test::TempDir;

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
    Installer installer(
        manifest, game.path(),
        std::make_shared<HttpSource>(server.url("/"), std::chrono::seconds(5), 2, server.ca_file()), 1);
    EXPECT_EQ(installer.install(manifest.files), 1u);
    EXPECT_TRUE(test::read_file(game / "Data/big.MPQ") == bytes);  // 2 MiB: no dump on failure
    EXPECT_EQ(server.count(second), 2);
}

}  // namespace
}  // namespace vtl::core::delivery
