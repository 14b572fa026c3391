/*
 * Checks how files are cut into chunks and hashed, and how a manifest is written to JSON and read
 * back. Small files are published into a temporary store to get real manifests, which are then
 * compared, edited as JSON or damaged before they go to parse_manifest. The larger part deals with
 * refusal: each faulty document must raise ManifestError with a message that names the fault. The
 * chunk size is mostly 16 bytes, so that the lengths can be worked out by hand.
 */
#include "core/delivery/manifest.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "support/content.h"
#include "support/expect_throw.h"
#include "support/temp_dir.h"

namespace vtl::core::delivery {
namespace {

using Json = nlohmann::ordered_json;
using test::TempDir;

const std::string EMPTY_DIGEST = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Lower case matters beyond looks: parse_manifest refuses digests with upper-case letters, and
// chunk_path puts the digest into a file name.
TEST(Sha256, GivesLowerCaseHexDigests) {
    EXPECT_EQ(sha256(""), EMPTY_DIGEST);
    EXPECT_EQ(sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(ChunkPath, PlacesChunkInFolderOfItsFirstTwoDigits) {
    // A digest that starts with zeros shows that the folder comes from the first two characters of
    // the text, with no leading zero lost.
    const std::string digest = "00" + std::string(62, 'a');
    EXPECT_EQ(chunk_path(digest), "chunks/00/" + digest);
    EXPECT_EQ(chunk_path("3fa9" + std::string(60, '1')), "chunks/3f/3fa9" + std::string(60, '1'));
}

TEST(HashFile, CutsFilesIntoChunksAtTheChunkSize) {
    struct Case {
        const char* name;
        std::size_t size;
        std::vector<std::size_t> lengths;
    };
    // The sizes lie on and around the chunk boundary. An empty file has no chunks at all, and a
    // file of exactly 16 bytes has one, with no empty chunk after it.
    const Case cases[] = {{"empty", 0, {}},
                          {"one byte", 1, {1}},
                          {"exactly one chunk", 16, {16}},
                          {"one byte over", 17, {16, 1}},
                          {"three chunks", 40, {16, 16, 8}}};
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = test::pattern(c.size, 7);
        test::write_file(dir / "file", bytes);
        const FileHash hash = hash_file(dir / "file", 16);
        EXPECT_EQ(hash.size, c.size);
        EXPECT_EQ(hash.sha256, sha256(bytes));
        // Stops the test on a wrong count, since the loop below indexes both lists by the same
        // number.
        ASSERT_EQ(hash.chunks.size(), c.lengths.size());
        // The step adds the current length to the offset and then moves to the next chunk. For 40
        // bytes the offsets are 0, 16 and 32.
        for (std::size_t i = 0, at = 0; i < c.lengths.size(); at += c.lengths[i++])
            EXPECT_EQ(hash.chunks[i], sha256(bytes.substr(at, c.lengths[i])));
    }
}

TEST(HashFile, CutsAtEightMebibytesByDefault) {
    TempDir dir;
    // One byte more than the default chunk size gives a second chunk of a single byte, so the cut
    // is proved to fall exactly at CHUNK.
    const std::string bytes = test::pattern(CHUNK + 1, 3);
    test::write_file(dir / "big", bytes);
    const FileHash hash = hash_file(dir / "big");
    ASSERT_EQ(hash.chunks.size(), 2u);
    EXPECT_EQ(hash.chunks[1], sha256(bytes.substr(CHUNK)));
    EXPECT_EQ(hash.sha256, sha256(bytes));
    // Hashing a file with and without cutting it into chunks must give the same digest for the
    // whole.
    EXPECT_EQ(file_sha256(dir / "big"), hash.sha256);
}

TEST(HashFile, MissingFileIsAFileSystemError) {
    TempDir dir;
    // An absent file must raise an error and not pass for an empty one, which has a valid digest
    // of its own.
    EXPECT_THROW(hash_file(dir / "absent"), std::filesystem::filesystem_error);
    EXPECT_THROW(file_sha256(dir / "absent"), std::filesystem::filesystem_error);
}

TEST(UniqueChunks, CountsSharedChunksOnceWithTheirLengths) {
    TempDir store;
    const std::string same = test::pattern(40, 1);
    // Files a and b have the same 40 bytes, so their 3 chunks each are shared. With the one chunk
    // of c that makes 4 entries where a plain count would give 7.
    const Manifest manifest = test::publish(store.path(), {{"a", same}, {"b", same}, {"c", "xyz"}}, 16);
    const auto chunks = unique_chunks(manifest);
    ASSERT_EQ(chunks.size(), 4u);
    // The map goes from digest to length. The last chunk of the 40 bytes starts at 32 and is 8
    // bytes long.
    EXPECT_EQ(chunks.at(sha256(same.substr(32))), 8u);
    EXPECT_EQ(chunks.at(sha256("xyz")), 3u);
}

// A valid manifest that the parser tests start from: a file of 19 bytes in two chunks (16 and 3),
// an empty file, and one component. The store lasts only as long as this function, which is enough
// because the tests use the manifest alone.
Manifest _sample() {
    TempDir store;
    Manifest manifest =
        test::publish(store.path(), {{"Data/common.MPQ", "0123456789abcdefXYZ"}, {"empty", ""}}, 16);
    manifest.components = {{"base", R"({"name":"Base game","order":2,"hidden":false})", 2, 19}};
    // Set on the second file only, so that the round trip covers both a given value and an absent
    // one.
    manifest.files[1].verify = false;
    return manifest;
}

TEST(ParseManifest, ReadsBackWhatToJsonWrites) {
    const Manifest original = _sample();
    const std::string text = to_json(original);
    const Manifest copy = parse_manifest(text);
    // Comparing the written text covers all that to_json writes at once; the checks after it look
    // at single fields of the parsed copy.
    EXPECT_EQ(to_json(copy), text);
    ASSERT_EQ(copy.files.size(), 2u);
    EXPECT_EQ(copy.files[0].chunks, original.files[0].chunks);
    EXPECT_EQ(copy.files[1].verify, std::optional<bool>(false));
    // A file without the field must come back as not set, which is different from false.
    EXPECT_EQ(copy.files[0].verify, std::nullopt);
    EXPECT_EQ(copy.components[0].extra, R"({"name":"Base game","order":2,"hidden":false})");
    // The publisher's fields keep their order, with files and bytes last.
    EXPECT_NE(text.find(R"("id": "base",)"), std::string::npos);
    // The value 2 is part of the search text because the key "files" is also the name of the
    // manifest's list of files.
    EXPECT_LT(text.find(R"("hidden")"), text.find(R"("files": 2)"));
}

// The launcher reads the version, the chunk size and each file's path, size, digests; what only the
// publisher and the planner read may be left out.
TEST(ParseManifest, AcceptsADocumentWithoutThePublishersOwnFields) {
    Json document = Json::parse(to_json(_sample()));
    for (const char* field : {"manifest_version", "realm", "created", "components", "totals"})
        document.erase(field);
    for (Json& file : document["files"]) file.erase("component");
    const Manifest manifest = parse_manifest(document.dump());
    EXPECT_EQ(manifest.files.size(), 2u);
    EXPECT_EQ(manifest.files[0].component, "");
    EXPECT_TRUE(manifest.components.empty());
    // With no totals in the document they are worked out from the files: 19 + 0 bytes, and two
    // distinct chunks of 16 and 3 bytes. Excluded files leave no trace in the list, so that count
    // is 0.
    EXPECT_EQ(manifest.totals.files, 2u);
    EXPECT_EQ(manifest.totals.bytes, 19u);
    EXPECT_EQ(manifest.totals.chunks, 2u);
    EXPECT_EQ(manifest.totals.chunk_bytes, 19u);
    EXPECT_EQ(manifest.totals.excluded, 0u);

    document["totals"] = {{"bytes", 1000}};  // what is given counts, the rest is worked out
    // The given 1000 stands although the files add up to 19: a total in the document is taken as
    // it is and not compared with the list.
    EXPECT_EQ(parse_manifest(document.dump()).totals.bytes, 1000u);
    EXPECT_EQ(parse_manifest(document.dump()).totals.files, 2u);
}

TEST(ParseManifest, KeepsThePublishersOrderOfEveryComponentField) {
    Json document = Json::parse(to_json(_sample()));
    // Here "files" and "bytes" stand between the other fields, unlike in a component built in
    // code, where they are written last. The order read from the document has to win.
    document["components"] = Json::parse(R"([{"name":"Base","files":2,"id":"base","bytes":19,"order":1}])");
    const std::string text = to_json(parse_manifest(document.dump()));
    // Json is the ordered kind, which keeps keys as they were read. The default kind sorts them
    // and would hide a change of order.
    EXPECT_EQ(Json::parse(text)["components"].dump(),
              R"([{"name":"Base","files":2,"id":"base","bytes":19,"order":1}])");
}

TEST(ParseManifest, RefusesDocumentsTheInstallerCouldNotTrust) {
    struct Case {
        const char* name;
        std::function<void(Json&)> edit;
        const char* message;
    };
    // Returns a reference into the document, so that an edit made through it changes the document
    // itself.
    const auto file = [](Json& j) -> Json& { return j["files"][0]; };
    // Makes an edit that replaces the first file's path. The pointer p is captured by value
    // because the edit runs long after this call has returned.
    const auto path = [&](const char* p) { return [&, p](Json& j) { file(j)["path"] = p; }; };
    // Each edit spoils one thing in a valid document, and "..." in a message stands for text the
    // test leaves open. Chunk counts are rounded up: a size of 33 needs 3 chunks of 16, while the
    // file lists 2. The NUL case gives its length of 9 explicitly, because a string built from the
    // bare literal would end at the NUL and become an ordinary path.
    const Case cases[] = {
        {"not an object", [](Json& j) { j = Json::array(); },
         "The manifest is not valid: it is not an object."},
        {"files missing", [](Json& j) { j.erase("files"); }, "The manifest is not valid: files is missing."},
        {"files not a list", [](Json& j) { j["files"] = "x"; }, "...files is not a list."},
        {"size negative", [&](Json& j) { file(j)["size"] = -1; }, "...files[0].size is not a whole number."},
        {"size as text", [&](Json& j) { file(j)["size"] = "19"; }, "...files[0].size is not a whole number."},
        {"size fraction", [&](Json& j) { file(j)["size"] = 19.5; },
         "...files[0].size is not a whole number."},
        {"upper-case digest", [&](Json& j) { file(j)["sha256"] = std::string(64, 'A'); },
         "...files[0].sha256 is not 64 lower-case hexadecimal digits."},
        {"short digest", [&](Json& j) { file(j)["sha256"] = "abc"; },
         "...files[0].sha256 is not 64 lower-case hexadecimal digits."},
        {"bad chunk digest", [&](Json& j) { file(j)["chunks"][1] = std::string(63, 'a') + "g"; },
         "...files[0].chunks[1] is not 64 lower-case hexadecimal digits."},
        {"too few chunks", [&](Json& j) { file(j)["chunks"].erase(1); },
         "...has 1 chunks where its size needs 2."},
        {"size beyond its chunks", [&](Json& j) { file(j)["size"] = 33; },
         "...has 2 chunks where its size needs 3."},
        {"chunk size zero", [](Json& j) { j["chunk_size"] = 0; }, "...chunk_size 0 is out of range."},
        {"chunk size huge", [](Json& j) { j["chunk_size"] = 1ull << 31; },
         "...chunk_size 2147483648 is out of range."},
        {"verify as text", [&](Json& j) { file(j)["verify"] = "no"; }, "...verify is not true or false."},
        {"component without id", [](Json& j) { j["components"][0].erase("id"); },
         "...components[0].id is missing."},
        {"totals given wrong", [](Json& j) { j["totals"]["bytes"] = "19"; },
         "...totals.bytes is not a whole number."},
        {"version missing", [](Json& j) { j.erase("version"); }, "...version is missing."},
        {"chunk size missing", [](Json& j) { j.erase("chunk_size"); }, "...chunk_size is missing."},
        {"parent folder", path("../Wow.exe"), "... leaves the install folder."},
        {"parent inside", path("Data/../../x"), "... leaves the install folder."},
        {"dot part", path("./Wow.exe"), "... leaves the install folder."},
        {"absolute", path("/etc/passwd"), "... leaves the install folder."},
        {"drive letter", path("C:/Windows/x.dll"), "... leaves the install folder."},
        {"drive relative", path("C:x.dll"), "... leaves the install folder."},
        {"backslash", path("Data\\..\\..\\x"), "... leaves the install folder."},
        {"empty part", path("Data//x"), "... leaves the install folder."},
        {"trailing slash", path("Data/"), "... leaves the install folder."},
        {"empty path", path(""), "... leaves the install folder."},
        {"device name", path("Data/nul.txt"),
         "... uses \"nul.txt\", a device name on Windows (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, "
         "whatever follows the dot), which no file can have there."},
        {"device folder", path("Aux/x.txt"), "...uses \"Aux\", a device name on Windows..."},
        {"device name alone", path("aux.txt"), "...path \"aux.txt\" is a device name on Windows (CON, ..."},
        {"trailing dot", path("Wow.exe."), "... leaves the install folder."},
        {"NUL byte", [&](Json& j) { file(j)["path"] = std::string("Wow.exe\0x", 9); },
         "... leaves the install folder."},
        {"assembly name", path("Data/x.part"), "...ends in .part, the ending of files being assembled."},
        {"the addons' staging folder", path("Interface/AddOns/.Vantorel-Staging/journal.json"),
         "...uses the name .vantorel-staging, which the launcher keeps for its own use."},
        {"the record of the launcher's files", path("VANTOREL-FILES.json"),
         "...uses the name vantorel-files.json, which the launcher keeps for its own use."},
        {"same path twice", [](Json& j) { j["files"][1]["path"] = "data/COMMON.mpq"; },
         "...is listed twice."},
        {"file and folder", [](Json& j) { j["files"][1]["path"] = "Data"; },
         "...\"Data\" is both a file and a folder."},
        {"chunk with two lengths",
         [](Json& j) {
             // The second chunk of the first file is 3 bytes long. Listing it as the only chunk of
             // a 16-byte file gives the same digest a second length, although each file's chunk
             // count is right on its own.
             j["files"][1]["size"] = 16;
             j["files"][1]["chunks"] = Json::array({j["files"][0]["chunks"][1]});
         },
         "...has two different lengths."},
    };
    const Json valid = Json::parse(to_json(_sample()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so that no edit carries over into the next.
        Json document = valid;
        c.edit(document);
        // The edited document is turned back into text, so each case goes through the whole parser
        // as a downloaded manifest would.
        test::expect_throw<ManifestError>([&] { parse_manifest(document.dump()); }, c.message);
    }
    test::expect_throw<ManifestError>([] { parse_manifest("{\"files\": ["); },
                                      "The manifest is not valid: it is not a JSON document.");
    // A path whose text is not UTF-8 (a lone surrogate escape) can name no file anywhere.
    std::string lone = valid.dump();
    // Inserted into the text because the escape has to reach the parser as written. The search
    // text is 8 characters long, so the escape lands at the start of the first path, and it has no
    // space after the colon because dump() without arguments writes none.
    lone.replace(lone.find("\"path\":\"") + 8, 0, "\\udc80");
    test::expect_throw<ManifestError>([&] { parse_manifest(lone); },
                                      "The manifest is not valid: it is not a JSON document.");
}

// Each of these is refused from a scan of its text, before a parse could build it: one 50 MB document
// of nested lists once took gigabytes of memory.
TEST(Manifest, RefusesDocumentsBeyondItsLimitsBeforeParsing) {
    struct Case {
        const char* name;
        std::string text;
        const char* message;
    };
    // Builds 4,000,001 empty lists inside one outer list, about 12 MB. It stays under the size cap
    // and is only two levels deep, so nothing but the limit on the number of values can refuse it.
    std::string wide = "[";
    for (std::size_t k = 0; k < 4'000'000; ++k) wide += "[],";
    wide += "[]]";
    // Each text breaks one limit that its message names. The 50,000,000 brackets are below the cap
    // of 64 MiB (67,108,864 bytes), so depth is what refuses them, and the blank text is a single
    // byte over the cap.
    const Case cases[] = {
        {"50 MB of nested lists", std::string(50'000'000, '['),
         "The manifest is not valid: it nests deeper than 64 levels."},
        {"larger than the cap", std::string(MANIFEST_LIMITS.max_bytes + 1, ' '),
         "The manifest is not valid: it is larger than 64 MiB."},
        {"millions of empty lists", wide,
         "The manifest is not valid: it holds more values than its size allows."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::expect_throw<ManifestError>([&] { parse_manifest(c.text); }, c.message);
    }
    // A component list can also be parsed on its own, and the same depth limit holds there: 100
    // levels against 64. The message names the component list, so the reader knows which document
    // is meant.
    test::expect_throw<ManifestError>(
        [] { parse_components(std::string(100, '[')); },
        "The manifest is not valid: the component list nests deeper than 64 levels.");
}

TEST(IsSafePath, AcceptsOrdinaryGamePaths) {
    // The counterpart to the refused paths above: spaces, hyphens, several folders and dots inside
    // a name must all pass, so that the path rules do not shut out real game files.
    for (const char* ok : {"Wow.exe", "Data/enUS/patch-enUS-4.MPQ", "Interface/AddOns/x/x.toc", "a b/c.d"})
        EXPECT_TRUE(is_safe_path(ok)) << ok;
}

}  // namespace
}  // namespace vtl::core::delivery
