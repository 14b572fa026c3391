#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>

#include "support/mpq_probe.h"

namespace vtl::test {
namespace {

// Every input the fuzz target ever failed on stays here and must now end in ArchiveError or success.
TEST(ArchiveCrashers, EveryKeptInputReadsWithoutCrashing) {
    const std::filesystem::path folder = std::filesystem::path(VTL_SOURCE_DIR) / "tests/data/mpq_crashers";
    std::size_t replayed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename() == "README") continue;
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_NO_THROW(probe_archive(entry.path()));
        ++replayed;
    }
    // A folder that lost its inputs (a wrong path, a checkout without them) must not pass unseen.
    EXPECT_GT(replayed, 0u) << "no kept input in " << folder.string();
}

}  // namespace
}  // namespace vtl::test
