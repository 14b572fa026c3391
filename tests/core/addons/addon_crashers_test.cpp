/*
 * Replays the kept catalogue documents and zip archives through their probes, naming the input in
 * the trace and failing on any exception that escapes.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/addon_probes.h"
#include "support/reader_probes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vtl::test {
namespace {

// The addon readers' kept inputs, as for the other readers (see reader_crashers_test.cpp).
TEST(AddonCrashers, EveryKeptCatalogueInputPassesItsProbe) {
    const auto inputs = kept_inputs("catalogue");
    for (const auto& [name, bytes] : inputs) {
        SCOPED_TRACE(name);
        EXPECT_NO_THROW(probe_catalogue(bytes));
    }
    // With no inputs the loop would run zero times and the test would pass without checking
    // anything.
    EXPECT_GT(inputs.size(), 0u);
}

TEST(AddonCrashers, EveryKeptArchivePassesItsProbe) {
    const auto inputs = kept_inputs("zip");
    for (const auto& [name, bytes] : inputs) {
        SCOPED_TRACE(name);
        // Made afresh for each archive, so files or state left by one input cannot change the
        // result of the next.
        TempDir scratch;
        const ScopedEnv data("LOCALAPPDATA", (scratch / "data").string());
        EXPECT_NO_THROW(probe_zip(bytes, scratch.path()));
    }
    EXPECT_GT(inputs.size(), 0u);
}

}  // namespace
}  // namespace vtl::test
