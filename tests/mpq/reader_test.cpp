/*
 * Checks that Archive finds and decodes files in every layout tried here, and that damage ends in
 * an exception, not in wrong bytes. Most archives are crafted in memory, sometimes patched at
 * known byte offsets, written to a temporary folder and opened from there; one comes from the real
 * writer. Opening checks the header and tables, entry checks the block index, and read checks the
 * stored sectors, so each kind of damage is expected to show at its own step. Absent names give no
 * value instead of an exception.
 */
#include "mpq/reader.h"

#include <gtest/gtest.h>

#include <random>

#include "mpq/writer.h"
#include "support/expect_throw.h"
#include "support/mpq_craft.h"
#include "support/temp_dir.h"

namespace vtl::mpq {
namespace {

using test::CraftFile;

// Bytes that zlib cannot shrink, so compress_sector leaves them raw. The generator's sequence is
// fixed by the C++ standard, so a seed gives the same values everywhere.
std::string _noise(std::size_t size, unsigned seed = 1) {
    std::mt19937 random(seed);
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(random());
    return out;
}

class ReaderTest : public ::testing::Test {
protected:
    // Writes to the same name unless told otherwise, so each call replaces the archive of the case
    // before it.
    std::filesystem::path put(const std::string& bytes, const char* name = "t.mpq") {
        test::write_file(dir / name, bytes);
        return dir / name;
    }
    test::TempDir dir;
};

TEST_F(ReaderTest, TellsRawFromCompressedByThisSectorsExpectedSize) {
    // 5000 bytes in 4096-byte sectors: the second sector's expected size is 904.
    const std::string content = std::string(4096, 'a') + _noise(904);
    struct Case {
        const char* name;
        std::string second;
        std::string want_tail;
    };
    const std::string raw = content.substr(4096);
    std::string deflated = compress_sector(std::string(904, 'b'));
    // A sector is raw exactly when its stored length equals its expected size. In the second case
    // 903 is one less than 904, so the first byte is a mask, here zero, and 902 bytes follow: the
    // read then gives 4096 + 902 = 4998 bytes, not 5000, and does not fail.
    const Case cases[] = {
        {"904 stored bytes are raw, even starting with the zlib mask", "\x02" + raw.substr(1),
         "\x02" + raw.substr(1)},
        {"903 stored bytes are compressed", std::string(1, '\0') + raw.substr(0, 902), raw.substr(0, 902)},
        {"a zlib sector", deflated, std::string(904, 'b')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CraftFile f{"f.bin", test::sectored({compress_sector(content.substr(0, 4096)), c.second}), 5000,
                    FLAG_EXISTS | FLAG_COMPRESS};
        Archive archive(put(test::craft_archive({f})));
        const std::optional<std::string> got = archive.read("f.bin");
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, content.substr(0, 4096) + c.want_tail);
    }
}

TEST_F(ReaderTest, RawSectorBeforeTheLastIsNotMistakenForCompressed) {
    // Incompressible data: every sector raw at full length, although shorter than the rest of the file.
    const std::string content = _noise(3 * 4096 + 10);
    // 12298 bytes make three sectors of 4096 and one of 10. Measured against the 12298 bytes left,
    // the first sector's 4096 would look compressed, and a byte of noise would be taken for its
    // mask.
    test::write_file(dir / "src/noise.bin", content);
    build({{"noise.bin", dir / "src/noise.bin"}}, dir / "w.mpq");
    Archive archive(dir / "w.mpq");
    EXPECT_EQ(archive.read("noise.bin"), content);
}

TEST_F(ReaderTest, ReadsEveryStoredLayout) {
    const std::string content = std::string(6000, 'k') + "tail";
    const auto size = static_cast<std::uint32_t>(content.size());
    struct Case {
        const char* name;
        CraftFile file;
    };
    // The content is 6004 bytes, so the sectored cases hold 4096 and 1908. The plain case stores
    // five bytes too many to show that the read stops at the file's size, and the raw single unit
    // is recognised by its stored length being equal to that size.
    const Case cases[] = {
        {"plain", {"x", content + "extra", size, FLAG_EXISTS}},
        {"single unit zlib",
         {"x", compress_sector(content), size, FLAG_EXISTS | FLAG_COMPRESS | FLAG_SINGLE_UNIT}},
        {"single unit raw", {"x", content, size, FLAG_EXISTS | FLAG_COMPRESS | FLAG_SINGLE_UNIT}},
        {"single unit bzip2",
         {"x", test::bzip2_unit(content), size, FLAG_EXISTS | FLAG_COMPRESS | FLAG_SINGLE_UNIT}},
        {"imploded flag read like compressed", test::compressed_file("x", content, FLAG_IMPLODE)},
        {"bzip2 sectors",
         {"x",
          test::sectored({test::bzip2_unit(content.substr(0, 4096)), test::bzip2_unit(content.substr(4096))}),
          size, FLAG_EXISTS | FLAG_COMPRESS}},
        {"sector checksum word",
         {"x",
          test::sectored({compress_sector(content.substr(0, 4096)), compress_sector(content.substr(4096))},
                         true),
          size, FLAG_EXISTS | FLAG_COMPRESS | FLAG_SECTOR_CRC}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Archive archive(put(test::craft_archive({c.file})));
        EXPECT_EQ(archive.read("x"), content);
    }
}

TEST_F(ReaderTest, ExactSectorMultipleHasOneOffsetPerSectorPlusOne) {
    const std::string content(8192, 'm');
    CraftFile f = test::compressed_file("m", content);
    // Two full sectors need three offsets of four bytes, and the first offset is the length of
    // that table, 12. Counting sectors as 8192 / 4096 + 1 would expect a fourth offset and give
    // 16.
    EXPECT_EQ(load_u32(f.stored.data()), 12u);
    Archive archive(put(test::craft_archive({f})));
    EXPECT_EQ(archive.read("m"), content);
}

TEST_F(ReaderTest, LookupFoldsNamesAndAbsentNamesGiveNoValue) {
    // Sixteen slots, every name's probe starting near the end so that misses wrap past it.
    std::vector<CraftFile> files;
    for (int i = 0; i < 10; ++i)
        files.push_back(test::compressed_file(std::string("Dir\\File") + std::to_string(i) + ".txt", "c"));
    Archive archive(put(test::craft_archive(files, 16)));
    EXPECT_EQ(archive.read("dir/file3.TXT"), "c");
    // Ten files leave six of the sixteen slots free, and a probe for an absent name ends at a free
    // one.
    for (int i = 0; i < 50; ++i) EXPECT_FALSE(archive.read(std::string("missing") + std::to_string(i)));
}

TEST_F(ReaderTest, FirstEntryInProbeOrderWinsWhateverItsLocale) {
    CraftFile german = test::compressed_file("a.txt", "deutsch");
    german.locale = 0x407;
    Archive archive(put(test::craft_archive({german, test::compressed_file("a.txt", "neutral")})));
    EXPECT_EQ(archive.read("a.txt"), "deutsch");
}

TEST_F(ReaderTest, EmptyDeletedAndEncipheredFiles) {
    // An empty file gives no value, just like an absent one, so a caller of read cannot tell them
    // apart. The deleted file still has its bytes and lacks just FLAG_EXISTS.
    Archive archive(put(test::craft_archive({{"empty", "", 0, FLAG_EXISTS},
                                             {"deleted", "gone", 4, 0},
                                             {"secret", "abcd", 4, FLAG_EXISTS | FLAG_ENCRYPTED}})));
    EXPECT_FALSE(archive.read("empty"));
    EXPECT_FALSE(archive.read("deleted"));
    test::expect_throw<FormatError>([&] { archive.read("secret"); }, "secret is encrypted");
}

TEST_F(ReaderTest, DamagedStoredBytesFailTheReadAndLeaveTheArchiveUsable) {
    const std::string good = compress_sector(std::string(4096, 'g'));
    struct Case {
        const char* name;
        CraftFile file;
        const char* message;
    };
    // A null message means that only the exception type is checked. In the first case 9000 bytes
    // are three sectors and need four offsets, 16 bytes, but 8 are stored. The second keeps its
    // whole 8-byte table and five bytes of data, so the sector's end lies too far out.
    const Case cases[] = {
        {"offset table past the stored bytes",
         {"f", std::string(8, '\0'), 9000, FLAG_EXISTS | FLAG_COMPRESS},
         "the sector offset table of f runs past its stored bytes"},
        {"sector past the end",
         {"f", test::sectored({good}).substr(0, 8) + good.substr(0, 5), 4096, FLAG_EXISTS | FLAG_COMPRESS},
         "sector 0 of f lies outside its stored bytes or runs backwards"},
        {"backwards", {"f", test::sectored({good, good}), 8192, FLAG_EXISTS | FLAG_COMPRESS}, nullptr},
        {"empty sector",
         {"f", test::sectored({"", good}), 8192, FLAG_EXISTS | FLAG_COMPRESS},
         "sector 0 of f is empty"},
        {"unknown mask",
         {"f",
          test::sectored({"\x12"
                          "abc"}),
          4096, FLAG_EXISTS | FLAG_COMPRESS},
         "unsupported compression mask 0x12"},
        {"bad zlib",
         {"f",
          test::sectored({"\x02"
                          "abc"}),
          4096, FLAG_EXISTS | FLAG_COMPRESS},
         "zlib: ..."},
        {"block past the file end", {"f", "", 0, FLAG_EXISTS}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CraftFile file = c.file;
        std::string bytes = test::craft_archive({file, test::compressed_file("ok", "fine")});
        // The first file's bytes start right after the 32-byte header, so this overwrites its
        // second offset: sector 0 would run from 12 back to 4.
        if (std::string(c.name) == "backwards")
            test::patch_u32(bytes, 32 + 4, 4);  // offset 1 before offset 0
        if (std::string(c.name) == "block past the file end") {
            // Rewrite the block table so the file claims 100 stored bytes beyond the end of the file.
            Archive probe(put(bytes));
            // Two block entries of 16 bytes each close the archive, so this is where the block
            // table starts. Of the 100 bytes claimed from here, 32 exist.
            const auto position = static_cast<std::uint32_t>(bytes.size() - 32);
            std::vector<BlockEntry> blocks = probe.block;
            blocks[0] = {position, 100, 100, FLAG_EXISTS};
            // The table must be enciphered again under its own key, or opening would decipher it
            // to nonsense. Its length stays the same, so the positions in the header still hold.
            const std::string table =
                encrypt(serialize_block_table(blocks), hash_string("(block table)", HASH_FILE_KEY));
            bytes.replace(bytes.size() - table.size(), table.size(), table);
        }
        Archive archive(put(bytes));
        if (c.message)
            test::expect_throw<FormatError>([&] { archive.read("f"); }, c.message);
        else
            EXPECT_THROW(archive.read("f"), FormatError);
        // A failed read must not disturb the archive's state for the next file.
        EXPECT_EQ(archive.read("ok"), "fine");
    }
}

TEST_F(ReaderTest, SectorsThatInflateBeyondTheirSizeAreCappedAtIt) {
    // Each sector holds a stream of 4 MiB; the file is two sectors of 4096 bytes.
    const std::string bomb = compress_sector(std::string(4 << 20, 'b'));
    const std::string bz_bomb = test::bzip2_unit(std::string(4 << 20, 'z'));
    Archive archive(
        put(test::craft_archive({{"f", test::sectored({bomb, bz_bomb}), 8192, FLAG_EXISTS | FLAG_COMPRESS},
                                 {"u", bomb, 100000, FLAG_EXISTS | FLAG_COMPRESS | FLAG_SINGLE_UNIT}})));
    // The cap is each sector's expected size, 4096, for zlib and bzip2 alike; for a single unit it
    // is the whole file's size, 100000.
    EXPECT_EQ(archive.read("f"), std::string(4096, 'b') + std::string(4096, 'z'));
    EXPECT_EQ(archive.read("u"), std::string(100000, 'b'));
}

TEST_F(ReaderTest, BlockIndexOutOfRangeFailsTheLookup) {
    CraftFile f = test::compressed_file("f", "x");
    // The archive has one block, so index 7 points past the table. Opening still succeeds, and the
    // lookup is what fails.
    f.block_index = 7;
    Archive archive(put(test::craft_archive({f})));
    test::expect_throw<FormatError>([&] { archive.entry("f"); }, "the hash entry for f points at block 7...");
}

TEST_F(ReaderTest, OpenRefusesWhatIsNoArchive) {
    std::string bytes = test::craft_archive({});
    std::string wrong = bytes;
    wrong[0] = 'X';
    test::expect_throw<FormatError>([&] { Archive a(put(wrong)); }, "not an MPQ");
    test::expect_throw<FormatError>([&] { Archive a(put("MPQ\x1A")); }, "...too short...");
    std::string shifted = bytes;
    // Byte 14 of the header holds the sector shift, and byte 24, patched below, the number of hash
    // entries. At 16 bytes an entry, 0x80000000 of them come to 32 GiB, a product that wraps to
    // zero in 32-bit arithmetic.
    shifted[14] = 40;
    test::expect_throw<FormatError>([&] { Archive a(put(shifted)); }, "sector shift 40 is too large");
    std::string huge = bytes;
    test::patch_u32(huge, 24, 0x80000000u);  // two billion hash entries in a 16 KiB file
    test::expect_throw<FormatError>([&] { Archive a(put(huge)); }, "the (hash table) reads short...");
    EXPECT_THROW(Archive(dir / "missing.mpq"), std::system_error);
}

TEST_F(ReaderTest, CloseIsIdempotentAndLookupsOutliveIt) {
    Archive archive(put(test::craft_archive({test::compressed_file("f", "x")})));
    archive.close();
    archive.close();
    // Lookups use the tables loaded at opening, while read needs the open file and so reports a
    // system error, not a FormatError.
    EXPECT_TRUE(archive.entry("f"));
    EXPECT_THROW(archive.read("f"), std::system_error);
}

}  // namespace
}  // namespace vtl::mpq
