#include <gtest/gtest.h>

#include <string>

#include "fuzz/api_probe.h"
#include "support/reader_probes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/user_sandbox.h"

namespace vtl::test {
namespace {

// The bridge's kept page messages, as for the readers (see core/reader_crashers_test.cpp): each answered
// with a result or a failed call that says why, by one bridge in a folder of its own.
TEST(ApiCrashers, EveryKeptMessageIsAnswered) {
    const UserSandbox scratch;
    const ScopedEnv record("VTL_SETUP_RECORD", (scratch / "setup.record").string());
    const auto api = probe_bridge(scratch.path());
    const auto inputs = kept_inputs("api");
    for (const auto& [name, bytes] : inputs) {
        SCOPED_TRACE(name);
        EXPECT_NO_THROW(probe_api(*api, bytes, scratch.path()));
    }
    EXPECT_GT(inputs.size(), 0u);
}

}  // namespace
}  // namespace vtl::test
