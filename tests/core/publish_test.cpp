/*
 * Publishes a small client folder twice into the same store. The first run must write every chunk
 * object and a manifest that reads back as the one returned; the second must write only what is
 * missing or damaged.
 */
#include "core/publish.h"

#include <gtest/gtest.h>

#include "support/content.h"
#include "support/temp_dir.h"

namespace vtl::core {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The empty prefix matches every path, so all client files fall under the component base.
std::vector<Rule> _everything() {
    Rule rule;
    rule.component = "base";
    rule.prefix = "";
    return {rule};
}

TEST(Publish, WritesOnlyTheChunkObjectsTheStoreLacksThenTheManifest) {
    TempDir dir;
    test::write_file(dir / "client/a.bin", test::pattern(CHUNK + 10, 1));
    test::write_file(dir / "client/b.bin", "small");
    const PublishReport first = publish(dir / "client", dir / "store", _everything(), {{"base", "{}"}});
    // a.bin is ten bytes longer than one chunk and gives two objects, b.bin the third. The bytes
    // are CHUNK + 10 + 5.
    EXPECT_EQ(first.chunks_written, 3u);
    EXPECT_EQ(first.bytes_written, CHUNK + 15);
    for (const auto& [digest, length] : unique_chunks(first.manifest))
        EXPECT_EQ(test::read_file(dir / "store" / chunk_path(digest)).size(), length);
    EXPECT_EQ(to_json(parse_manifest(test::read_file(dir / "store/manifest.json"))), to_json(first.manifest));

    // A second publish finds every object in place, except one that was cut short.
    const fs::path small = dir / "store" / chunk_path(sha256("small"));
    test::write_file(small, "sma");
    test::write_file(dir / "client/c.bin", "small");
    const PublishReport second = publish(dir / "client", dir / "store", _everything(), {{"base", "{}"}});
    // c.bin has the same content as b.bin and so shares its object. Only the one cut from five
    // bytes to three is written again.
    EXPECT_EQ(second.chunks_written, 1u);
    EXPECT_EQ(test::read_file(small), "small");
    EXPECT_EQ(second.manifest.files.size(), 3u);
    EXPECT_FALSE(fs::exists(dir / "store/manifest.json.tmp"));
}

}  // namespace
}  // namespace vtl::core
