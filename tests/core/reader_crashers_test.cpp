#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "support/reader_probes.h"
#include "support/temp_dir.h"

namespace vtl::test {
namespace {

struct Reader {
    std::string target;
    std::function<void(std::string_view, const std::filesystem::path&)> probe;
};

// Every input a reader's fuzz target failed on, and the hostile inputs kept beside them, stays and must now
// pass the target's probe: no crash, no exception but the reader's own refusals, every property holding.
TEST(ReaderCrashers, EveryKeptInputPassesItsProbe) {
    const std::vector<Reader> readers = {
        {"json", [](std::string_view b, const std::filesystem::path&) { probe_json(b); }},
        {"manifest", [](std::string_view b, const std::filesystem::path&) { probe_manifest(b); }},
        {"addons_txt", [](std::string_view b, const std::filesystem::path&) { probe_addons_txt(b); }},
        {"wtf", probe_wtf},
    };
    for (const Reader& reader : readers) {
        SCOPED_TRACE(reader.target);
        const auto inputs = kept_inputs(reader.target);
        for (const auto& [name, bytes] : inputs) {
            SCOPED_TRACE(name);
            TempDir scratch;
            EXPECT_NO_THROW(reader.probe(bytes, scratch.path()));
        }
        // A folder that lost its inputs (a wrong path, a checkout without them) must not pass unseen.
        EXPECT_GT(inputs.size(), 0u) << "no kept input for " << reader.target;
    }
}

}  // namespace
}  // namespace vtl::test
