/*
 * Checks the way from a client folder on disk to a manifest, and from a manifest back to the files
 * an install still needs. Rules, made by hand or read by parse_rules, decide which component a
 * file joins or whether it is left out; build applies them, hashes what remains and adds up the
 * totals. plan then compares a manifest with a folder. The tests work on real files in temporary
 * folders, so sizes and hashes come from the disk.
 */
#include "core/delivery/builder.h"

#include <gtest/gtest.h>

#include <ctime>
#include <mutex>

#include "support/content.h"
#include "support/expect_throw.h"
#include "support/temp_dir.h"
#include "support/wine.h"

namespace vtl::core::delivery {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The prefix is stored as given, so callers write it in the form that hit compares with: lower
// case and forward slashes. The match predicate stays unset.
Rule _prefix(std::string component, std::string prefix, bool exclude = false) {
    Rule rule;
    rule.component = std::move(component);
    rule.prefix = std::move(prefix);
    rule.exclude = exclude;
    return rule;
}

TEST(Rule, HitsOnNormalisedPrefixOrPredicate) {
    const Rule data = _prefix("base", "data/");
    EXPECT_TRUE(data.hit("Data\\common.MPQ"));
    EXPECT_TRUE(data.hit("DATA/enUS/x"));
    EXPECT_FALSE(data.hit("Wow.exe"));
    Rule exe;
    exe.component = "base";
    exe.match = [](const std::string& path) {
        // The predicate gets the normalised path, which is why "Wow.EXE" passes a comparison with
        // lower-case ".exe". The length test comes first because size() - 4 would wrap around for
        // a shorter path and substr would throw.
        return path.size() > 4 && path.substr(path.size() - 4) == ".exe";
    };
    EXPECT_TRUE(exe.hit("Wow.EXE"));
    EXPECT_FALSE(exe.hit("Data/x.mpq"));
    // A rule with neither prefix nor predicate hits nothing, rather than everything.
    EXPECT_FALSE(Rule{}.hit("anything"));
}

TEST(Build, AssignsComponentsLeavesOutExcludedFoldersAndUnmatchedFiles) {
    TempDir root;
    test::write_file(root / "WTF/Config.wtf", "SET x");
    test::write_file(root / "WTF/Account/A/macros.txt", "m");
    test::write_file(root / "Data/common.MPQ", "common");
    test::write_file(root / "Wow.exe", "exe");
    const std::vector<Rule> rules = {_prefix("", "wtf/", true), _prefix("base", "data/")};
    const Manifest manifest = build(root.path(), rules, {{"base", "{}"}, {"extras", R"({"name":"Extras"})"}});
    ASSERT_EQ(manifest.files.size(), 1u);
    EXPECT_EQ(manifest.files[0].path, "Data/common.MPQ");
    EXPECT_EQ(manifest.files[0].component, "base");
    // Two files under WTF are excluded by rule and Wow.exe matches no rule; all three land in the
    // same count.
    EXPECT_EQ(manifest.totals.excluded, 3u);
    ASSERT_EQ(manifest.components.size(), 2u);
    EXPECT_EQ(manifest.components[0].files, 1u);
    EXPECT_EQ(manifest.components[0].bytes, 6u);
    // A component that no file joined stays in the manifest with zero figures, and its extra JSON
    // is carried along.
    EXPECT_EQ(manifest.components[1].files, 0u);
    EXPECT_EQ(manifest.components[1].bytes, 0u);
    EXPECT_EQ(manifest.components[1].extra, R"({"name":"Extras"})");
}

TEST(Build, ExcludedFolderWinsWhateverTheRuleOrderButSingleFilesTakeTheFirstHit) {
    TempDir root;
    test::write_file(root / "Interface/Cache/x.bin", "cache");
    test::write_file(root / "Interface/AddOns/a.toc", "toc");
    test::write_file(root / "Interface/readme.txt", "read me");
    // The "ui" rule stands first and matches all three files. The excluded folder still wins over
    // it, so x.bin is dropped, but the exclusion of readme.txt names a single file and comes too
    // late to matter.
    const std::vector<Rule> rules = {_prefix("ui", "interface/"), _prefix("", "interface/cache/", true),
                                     _prefix("", "interface/readme.txt", true)};
    const Manifest manifest = build(root.path(), rules, {{"ui", "{}"}});
    ASSERT_EQ(manifest.files.size(), 2u);
    EXPECT_EQ(manifest.files[0].path, "Interface/AddOns/a.toc");
    EXPECT_EQ(manifest.files[1].path, "Interface/readme.txt");
    EXPECT_EQ(manifest.totals.excluded, 1u);
}

TEST(Build, LinksToFoldersAreNeitherEnteredNorCountedAsFiles) {
    VTL_SKIP_UNDER_WINE("symbolic links cannot be created");
    TempDir root;
    TempDir elsewhere;
    test::write_file(elsewhere / "big.bin", "outside the client");
    test::write_file(root / "Data/common.MPQ", "common");
    test::write_file(root / "Cache/x.wdb", "cache");
    // One link sits in a folder that is kept and one in a folder that is excluded, since both are
    // walked for counting. Following the first would add big.bin to the manifest, following the
    // second would raise the excluded count to 2.
    fs::create_directory_symlink(elsewhere.path(), root / "Data/linked");
    fs::create_directory_symlink(elsewhere.path(), root / "Cache/linked");
    const Manifest manifest =
        build(root.path(), {_prefix("", "cache/", true), _prefix("base", "")}, {{"base", "{}"}});
    ASSERT_EQ(manifest.files.size(), 1u);
    EXPECT_EQ(manifest.files[0].path, "Data/common.MPQ");
    EXPECT_EQ(manifest.totals.excluded, 1u);  // Cache/x.wdb only
}

TEST(Build, SortsByLowerCasePathAndHashesLikeHashFile) {
    TempDir root;
    // Five bytes over CHUNK make two chunks, a full one and one of five bytes, so the split and
    // the short last chunk are both covered.
    const std::string big = test::pattern(CHUNK + 5, 1);
    test::write_file(root / "Data/B.mpq", big);
    test::write_file(root / "Data/a.MPQ", "a");
    test::write_file(root / "Data/copy.mpq", big);
    test::write_file(root / "empty", "");
    std::mutex seen_mutex;
    std::vector<std::uint64_t> totals;
    const Manifest manifest = build(root.path(), {_prefix("base", "")}, {{"base", "{}"}},
                                    [&](std::uint64_t done, std::uint64_t total, const std::string&) {
                                        // The lock lets the callback be called from several
                                        // threads at once without damaging the vector.
                                        std::scoped_lock lock(seen_mutex);
                                        EXPECT_LE(done, total);
                                        totals.push_back(done);
                                    });
    std::vector<std::string> paths;
    for (const FileRecord& file : manifest.files) paths.push_back(file.path);
    // Plain byte order would put "Data/B.mpq" before "Data/a.MPQ", because capitals sort before
    // small letters. The indexes used below rely on this order.
    EXPECT_EQ(paths, (std::vector<std::string>{"Data/a.MPQ", "Data/B.mpq", "Data/copy.mpq", "empty"}));
    const FileHash hash = hash_file(root / "Data/B.mpq");
    const FileRecord& b = manifest.files[1];
    EXPECT_EQ(b.size, CHUNK + 5);
    EXPECT_EQ(b.sha256, hash.sha256);
    EXPECT_EQ(b.chunks, hash.chunks);
    EXPECT_FALSE(b.verify.has_value());
    const FileRecord& empty = manifest.files[3];
    EXPECT_EQ(empty.size, 0u);
    EXPECT_TRUE(empty.chunks.empty());
    // An empty file has no chunks but still carries a digest, that of zero bytes.
    EXPECT_EQ(empty.sha256, sha256(""));
    // Identical files share their chunks; the totals count them once.
    EXPECT_EQ(manifest.totals.files, 4u);
    // B.mpq and copy.mpq count CHUNK + 5 bytes each, a.MPQ one and empty none. The two big files
    // share two chunks and a.MPQ adds one, which makes three chunks and CHUNK + 6 bytes to store.
    EXPECT_EQ(manifest.totals.bytes, 2 * (CHUNK + 5) + 1);
    EXPECT_EQ(manifest.totals.chunks, 3u);
    EXPECT_EQ(manifest.totals.chunk_bytes, CHUNK + 5 + 1);
    EXPECT_EQ(totals.size(), 4u);
    // The largest value is compared, not the last one, so the test does not depend on the order in
    // which the calls arrive.
    EXPECT_EQ(*std::max_element(totals.begin(), totals.end()), manifest.totals.bytes);
}

TEST(Build, StampsTheLocalMinuteAndTheMomentOfTheBuild) {
    TempDir root;
    const Manifest manifest = build(root.path(), {}, {});
    // The expected text is made from the manifest's own time stamp. Reading the clock again could
    // give the next minute and fail the test by chance.
    const std::time_t created = static_cast<std::time_t>(manifest.created);
    char expected[32];
    std::strftime(expected, sizeof expected, "%Y.%m.%d.%H%M", std::localtime(&created));
    EXPECT_EQ(manifest.version, expected);
    EXPECT_EQ(manifest.manifest_version, MANIFEST_VERSION);
    EXPECT_EQ(manifest.realm, "Vantorel");
    EXPECT_EQ(manifest.chunk_size, CHUNK);
    // What build makes, parse_manifest accepts.
    EXPECT_EQ(to_json(parse_manifest(to_json(manifest))), to_json(manifest));
}

TEST(Plan, ListsWantedComponentsFilesThatAreMissingOrDiffer) {
    TempDir store;
    TempDir root;
    Manifest manifest = test::publish(
        store.path(), {{"a", "alpha"}, {"b", "bravo"}, {"c", "charlie"}, {"d", "delta"}, {"e", "echo"}}, 16);
    // Moving e to another component leaves four files in "base", the count the callback expects.
    // Neither the changed component nor the verify flag below alters the published sizes or
    // hashes.
    manifest.files[4].component = "extras";
    manifest.files[3].verify = false;
    test::write_file(root / "a", "alpha");  // correct
    // "BRAVO" is as long as "bravo", so the size cannot tell them apart and the content has to be
    // hashed.
    test::write_file(root / "b", "BRAVO");  // differs
    test::write_file(root / "d", "DELTA");  // differs, but not verified
    std::vector<std::size_t> calls;
    const auto todo =
        plan(manifest, root.path(), {"base"}, [&](std::size_t i, std::size_t n, const std::string&) {
            EXPECT_EQ(n, 4u);
            calls.push_back(i);
        });
    ASSERT_EQ(todo.size(), 2u);
    EXPECT_EQ(todo[0].path, "b");
    EXPECT_EQ(todo[1].path, "c");
    // Progress is reported once here, for index 0, and not for each of the four files.
    EXPECT_EQ(calls, std::vector<std::size_t>{0});
    EXPECT_EQ(plan(manifest, root.path(), {"extras"}).size(), 1u);
}

TEST(ParseRules, ReadsPrefixRulesAndNamesTheBrokenOne) {
    const auto rules =
        parse_rules(R"([{"component":"base","prefix":"Data\\"},{"prefix":"wtf/","exclude":true}])");
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0].prefix, std::optional<std::string>("data/"));
    EXPECT_TRUE(rules[1].exclude);
    struct Case {
        const char* json;
        const char* message;
    };
    // Rules are numbered from 1 in the messages, so the first list entry is "rule 1".
    const Case cases[] = {{"{}", "the rules are not a JSON list of objects"},
                          {"[1]", "rule 1 is not an object"},
                          {R"([{"component":"base"}])", "rule 1: prefix is missing or not text"},
                          {R"([{"prefix":"data/"}])", "rule 1: component is missing"},
                          {R"([{"prefix":"a/","exclude":1}])", "rule 1: exclude is not true or false"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        test::expect_throw<std::invalid_argument>([&] { parse_rules(c.json); }, c.message);
    }
}

}  // namespace
}  // namespace vtl::core::delivery
