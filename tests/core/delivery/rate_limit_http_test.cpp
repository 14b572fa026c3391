// The download limit over real transfers: an install from nginx whose chunk workers share one limit,
// and a limit changed while the install runs. Elapsed times bound the rate from above only strictly;
// a loaded machine may make a transfer slower, never faster than its limit allows.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/rate_limit.h"
#include "core/delivery/http_source.h"
#include "core/delivery/installer.h"
#include "support/content.h"
#include "support/https_server.h"
#include "support/temp_dir.h"

namespace vtl::core::delivery {
namespace {

using Clock = std::chrono::steady_clock;
using test::TempDir;

constexpr std::uint64_t CS = 64 * 1024;
constexpr std::uint64_t MIB = 1024 * 1024;
constexpr std::size_t WORKERS = 8;

struct LimitedCdn {
    TempDir store;
    TempDir game;
    test::HttpsServer server{store.path()};
    std::shared_ptr<RateLimit> limit = std::make_shared<RateLimit>();

    Installer installer(const Manifest& manifest) const {
        settings::Endpoint endpoint = server.cdn();
        endpoint.limit = limit;
        return Installer(manifest, game.path(), std::make_shared<HttpSource>(endpoint), WORKERS);
    }
};

double _seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

TEST(DownloadLimit, TheChunkWorkersTogetherStayWithinTheLimit) {
    LimitedCdn cdn;
    const std::uint64_t size = 6 * MIB;
    const Manifest manifest = test::publish(cdn.store.path(), {{"Data/big.MPQ", test::pattern(size, 3)}}, CS);
    const std::uint64_t limit = 3 * MIB;
    cdn.limit->set(limit);
    Installer installer = cdn.installer(manifest);
    const Clock::time_point start = Clock::now();
    installer.install(manifest.files);
    const double rate = static_cast<double>(size) / _seconds(Clock::now() - start);
    EXPECT_LE(rate, 1.1 * static_cast<double>(limit));
    EXPECT_GE(rate, 0.2 * static_cast<double>(limit));  // a loaded machine is slow, not this slow
    EXPECT_EQ(file_sha256(cdn.game / "Data/big.MPQ"), manifest.files[0].sha256);
    EXPECT_EQ(installer.figures().downloaded, size);
}

TEST(DownloadLimit, ALimitChangedWhileTheInstallRunsHoldsForTheRest) {
    LimitedCdn cdn;
    const std::uint64_t size = 5 * MIB;
    const Manifest manifest = test::publish(cdn.store.path(), {{"Data/big.MPQ", test::pattern(size, 4)}}, CS);
    const std::uint64_t lower = 1 * MIB;
    cdn.limit->set(8 * MIB);
    Installer installer = cdn.installer(manifest);
    std::once_flag change;
    std::uint64_t done_at_change = 0;
    Clock::time_point changed{};
    installer.install(manifest.files, [&](std::uint64_t done, std::uint64_t, const std::string&, double) {
        if (done < MIB) return;
        std::call_once(change, [&] {
            changed = Clock::now();
            done_at_change = done;
            cdn.limit->set(lower);
        });
    });
    const double after = _seconds(Clock::now() - changed);
    ASSERT_GT(done_at_change, 0u);
    // Read but not yet written at the change: at most a chunk per worker; counted under the new
    // limit, which may have let a burst of an eighth of a second through at once.
    const double still_to_read = static_cast<double>(size - done_at_change - WORKERS * CS) - lower / 8.0;
    EXPECT_GE(after, still_to_read / (1.1 * static_cast<double>(lower)));
    EXPECT_EQ(file_sha256(cdn.game / "Data/big.MPQ"), manifest.files[0].sha256);
}

TEST(DownloadLimit, ACancelEndsAWaitForTheLimitAtOnce) {
    RateLimit limit(RateLimit::MIN_BYTES_PER_SECOND);
    CancelFlag cancel;
    cancel.set();
    const Clock::time_point start = Clock::now();
    // An hour's worth of bytes at the limit.
    EXPECT_THROW(limit.take(3600 * RateLimit::MIN_BYTES_PER_SECOND, &cancel), Cancelled);
    EXPECT_LT(_seconds(Clock::now() - start), 60.0);
}

TEST(DownloadLimit, WithoutALimitNothingWaits) {
    RateLimit limit;
    for (int k = 0; k < 1000; ++k) limit.take(1ULL << 40);
    limit.set(RateLimit::MIN_BYTES_PER_SECOND);
    EXPECT_EQ(limit.bytes_per_second(), RateLimit::MIN_BYTES_PER_SECOND);
    limit.set(1);  // below the lowest limit kept
    EXPECT_EQ(limit.bytes_per_second(), RateLimit::MIN_BYTES_PER_SECOND);
    limit.set(0);
    limit.take(1ULL << 40);
    EXPECT_EQ(limit.bytes_per_second(), 0u);
}

}  // namespace
}  // namespace vtl::core::delivery
