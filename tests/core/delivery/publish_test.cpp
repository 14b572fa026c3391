#include "core/delivery/publish.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "core/delivery/installer.h"
#include "core/delivery/verified.h"
#include "support/content.h"
#include "support/expect_throw.h"
#include "support/temp_dir.h"
#include "support/wine.h"

namespace vtl::core::delivery {
namespace {

namespace fs = std::filesystem;

// Whether a folder of chunks on their way into the store was left beside it.
bool _incoming_left(const fs::path& dir) {
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().starts_with("store.incoming")) return true;
    return false;
}
using test::TempDir;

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
    EXPECT_EQ(second.chunks_written, 1u);
    EXPECT_EQ(test::read_file(small), "small");
    EXPECT_EQ(second.manifest.files.size(), 3u);
    EXPECT_FALSE(fs::exists(dir / "store/manifest.json.tmp"));
    EXPECT_FALSE(_incoming_left(dir.path()));
}

// An object of the right length with other bytes would fail every install that needs it.
TEST(Publish, ReplacesAStoredObjectWhoseBytesDoNotMatchItsDigest) {
    TempDir dir;
    test::write_file(dir / "client/a.bin", "alpha");
    test::write_file(dir / "client/b.bin", "bravo");
    publish(dir / "client", dir / "store", _everything(), {{"base", "{}"}});
    const fs::path alpha = dir / "store" / chunk_path(sha256("alpha"));
    const fs::path bravo = dir / "store" / chunk_path(sha256("bravo"));

    // Damaged after the record vouched for it: its stamp has changed, so it is read and replaced.
    test::write_file(alpha, "ALPHA");
    PublishReport again = publish(dir / "client", dir / "store", _everything(), {{"base", "{}"}});
    EXPECT_EQ(again.chunks_written, 1u);
    EXPECT_EQ(test::read_file(alpha), "alpha");

    // Without the record (a store made by another tool, or copied) every object is read once.
    fs::remove(dir / "store" / std::string(VERIFIED));
    test::write_file(bravo, "BRAVO");
    again = publish(dir / "client", dir / "store", _everything(), {{"base", "{}"}});
    EXPECT_EQ(again.chunks_written, 1u);
    EXPECT_EQ(test::read_file(bravo), "bravo");
    EXPECT_EQ(publish(dir / "client", dir / "store", _everything(), {{"base", "{}"}}).chunks_written, 0u);
}

TEST(Publish, RefusesAClientTheLauncherCouldNotInstallBeforeWritingAnything) {
    struct Case {
        const char* name;
        test::Files files;
        const char* message;
        bool windows_can_hold = true;  // Windows cannot name such a file, nor two names differing in case
    };
    const Case cases[] = {
        {"assembly leftover", {{"Wow.exe", "exe"}, {"Data/x.MPQ.part", "half"}}, "...ends in .part..."},
        {"name Windows forbids",
         {{"Wow.exe", "exe"}, {"a:b.txt", "x"}},
         "...leaves the install folder.",
         false},
        {"same name in another case",
         {{"Data/a.mpq", "one"}, {"Data/A.MPQ", "two"}},
         "...is listed twice.",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (test::WINDOWS_BUILD && !c.windows_can_hold) continue;
        TempDir dir;
        for (const auto& [path, bytes] : c.files) test::write_file(dir / "client" / path, bytes);
        test::expect_throw<ManifestError>(
            [&] {
                publish(dir / "client", dir / "store", _everything(), {{"base", "{}"}});
            },
            c.message);
        EXPECT_FALSE(fs::exists(dir / "store"));
        EXPECT_FALSE(_incoming_left(dir.path()));  // the chunks written on the way are gone
    }
}

TEST(Publish, NamesFilesInUtf8AndTheInstallerFindsThemAgain) {
    TempDir dir;
    // The literal is split because a hex escape takes in every hex digit that follows, and the
    // "be" of "ber" would become part of it.
    const std::string name =
        "Interface/AddOns/\xc3\x9c"
        "ber/\xc3\x9c"
        "ber.toc";  // "Über"
    // A narrow string given straight to a path is read in the system code page on Windows, so the
    // UTF-8 name is converted first.
    test::write_file(dir / "client" / path_from_utf8(name), "## Title: x");
    const PublishReport report = publish(dir / "client", dir / "store", _everything(), {{"base", "{}"}});
    ASSERT_EQ(report.manifest.files.size(), 1u);
    EXPECT_EQ(report.manifest.files[0].path, name);
    Installer installer(report.manifest, dir / "game", std::make_shared<LocalSource>(dir / "store"));
    installer.install(report.manifest.files);
    EXPECT_EQ(test::read_file(dir / "game" / path_from_utf8(name)), "## Title: x");
    EXPECT_TRUE(installer.survey().first.empty());
}

}  // namespace
}  // namespace vtl::core::delivery
