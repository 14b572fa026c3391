/*
 * Builds MPQ archives in a temporary folder with build(), then checks their raw bytes against the
 * format's layout or reads them back through Archive. build() takes a map from archived names to
 * source paths on disk, and it answers the number of entries written, the listfile included. The
 * arguments after the output path are the sector shift, whether to add a listfile and the number
 * of threads. A sector holds 512 << shift bytes, so shift 3 gives 4096, and many test sizes sit on
 * or just past that boundary.
 */
#include "mpq/writer.h"

#include <gtest/gtest.h>

#include <random>

#include "mpq/reader.h"
#include "support/temp_dir.h"

namespace vtl::mpq {
namespace {

using Files = std::map<std::string, std::filesystem::path>;

std::string _numbered(int i) {
    std::string name = "f";
    name += std::to_string(i);
    return name;
}

class WriterTest : public ::testing::Test {
protected:
    // Writes a source file and answers its path.
    std::filesystem::path source(const std::string& relative, std::string_view bytes) {
        test::write_file(dir / ("src/" + relative), bytes);
        return dir / ("src/" + relative);
    }
    // Random bytes do not shrink when compressed, so sectors made of them end up stored raw, at a
    // length the tests can compute.
    std::string noise(std::size_t size) {
        std::string out(size, '\0');
        for (char& c : out) c = static_cast<char>(random());
        return out;
    }
    Header header_of(const std::filesystem::path& path) {
        return parse_header(test::read_file(path).substr(0, 32));
    }

    test::TempDir dir;
    // The fixed seed makes the noise the same on each run. GoogleTest constructs a new fixture for
    // each test, so one test's draws do not shift another's.
    std::mt19937 random{11};
};

// The sizes add up as 32 header bytes, 10 bytes of listfile data, 1024 hash entries of 16 bytes
// (16384) and one block entry of 16, which makes 16442.
TEST_F(WriterTest, NoFilesWithListfileIsOneRawTwoByteSector) {
    EXPECT_EQ(build({}, dir / "a.mpq"), 1u);
    const std::string bytes = test::read_file(dir / "a.mpq");
    EXPECT_EQ(bytes.size(), 16442u);
    const Header h = header_of(dir / "a.mpq");
    EXPECT_EQ(h.archive_size, 16442u);
    EXPECT_EQ(h.hash_table_entries, 1024u);
    EXPECT_EQ(h.block_table_entries, 1u);
    EXPECT_EQ(h.hash_table_position, 42u);
    EXPECT_EQ(h.block_table_position, 42u + 16384u);
    Archive archive(dir / "a.mpq");
    EXPECT_EQ(archive.block[0].stored_size, 10u);
    EXPECT_EQ(archive.block[0].flags, FLAG_EXISTS | FLAG_COMPRESS);
    // The sector offset table comes first: 8 is where the data starts, just past two 4-byte
    // offsets, and 10 is where it ends. The explicit length keeps the embedded NULs in the
    // expected string.
    EXPECT_EQ(bytes.substr(32, 10), std::string("\x08\0\0\0\x0a\0\0\0\r\n", 10));
    EXPECT_EQ(archive.read("(listfile)"), "\r\n");
}

TEST_F(WriterTest, NoFilesNoListfileIsHeaderAndEmptyHashTable) {
    EXPECT_EQ(build({}, dir / "a.mpq", 3, false), 0u);
    EXPECT_EQ(test::read_file(dir / "a.mpq").size(), 32u + 16384u);
    Archive archive(dir / "a.mpq");
    EXPECT_TRUE(archive.block.empty());
    for (const HashEntry& e : archive.hash) {
        EXPECT_EQ(e.hash_a, 0xFFFFFFFFu);
        EXPECT_EQ(e.locale, 0xFFFF);
        EXPECT_EQ(e.block_index, NO_BLOCK);
    }
}

// The expected count is the six sources plus the listfile. The listfile follows the map's byte
// order, in which capitals sort before small letters, so Vt.toc precedes big.lua and Sound
// precedes empty.txt.
TEST_F(WriterTest, RoundTripsEveryFileByteForByte) {
    Files files = {{"Interface\\AddOns\\Vt\\Vt.toc", source("a", "## Title: Vt\r\n")},
                   {"Interface\\AddOns\\Vt\\big.lua", source("b", std::string(50000, 'x') + "end")},
                   {"Sound\\noise.ogg", source("c", noise(3 * 4096 + 17))},
                   {"exact.bin", source("d", std::string(4096, 'e'))},
                   {"over.bin", source("e", std::string(4097, 'o'))},
                   {"empty.txt", source("f", "")}};
    EXPECT_EQ(build(files, dir / "r.mpq"), 7u);
    Archive archive(dir / "r.mpq");
    for (const auto& [name, path] : files) {
        SCOPED_TRACE(name);
        const std::string content = test::read_file(path);
        // An empty file has an entry but no data, and read() answers it with a value that tests
        // false, not with an empty string.
        if (content.empty())
            EXPECT_FALSE(archive.read(name));
        else
            EXPECT_EQ(archive.read(name), content);
    }
    EXPECT_EQ(archive.read("(listfile)"),
              "Interface\\AddOns\\Vt\\Vt.toc\r\nInterface\\AddOns\\Vt\\big.lua\r\nSound\\noise.ogg\r\n"
              "empty.txt\r\nexact.bin\r\nover.bin\r\n");
}

TEST_F(WriterTest, SectorLayoutFollowsTheContent) {
    build({{"exact", source("a", std::string(4096, 'e'))},
           {"over", source("b", std::string(4097, 'o'))},
           {"noise", source("c", noise(2 * 4096))},
           {"empty", source("d", "")}},
          dir / "s.mpq", 3, false);
    Archive archive(dir / "s.mpq");
    const std::string bytes = test::read_file(dir / "s.mpq");
    // Reads the i-th little-endian offset of an entry's sector table. The offsets count from the
    // entry's own file position, so a table of n sectors has n + 1 words and the last one equals
    // the stored size.
    auto table_word = [&](const char* name, int i) {
        return load_u32(bytes.data() + archive.entry(name)->file_position + 4 * i);
    };
    EXPECT_EQ(table_word("exact", 0), 8u);  // one sector: two offsets
    EXPECT_EQ(table_word("exact", 1), archive.entry("exact")->stored_size);
    EXPECT_EQ(table_word("over", 0), 12u);  // two sectors, the second one byte, raw
    EXPECT_EQ(table_word("over", 2) - table_word("over", 1), 1u);
    // The compress flag is set even though neither sector shrank, because it also announces the
    // offset table: three words, hence the 12 bytes below.
    EXPECT_EQ(archive.entry("noise")->flags, FLAG_EXISTS | FLAG_COMPRESS);
    EXPECT_EQ(archive.entry("noise")->stored_size, 12u + 2 * 4096);  // both sectors raw at full length
    const BlockEntry empty = *archive.entry("empty");
    EXPECT_EQ(empty.flags, FLAG_EXISTS);
    EXPECT_EQ(empty.stored_size, 0u);
    // Entries are laid out in name order, so "empty" comes directly before "exact" and, taking no
    // bytes, shares its position.
    EXPECT_EQ(empty.file_position, archive.entry("exact")->file_position);  // where the next entry starts
}

// The table size is a power of two, at least 1024 and at least twice the entry count: 512 entries
// still fit 1024 slots, while 513 need 2048.
TEST_F(WriterTest, HashTableIsAtMostHalfFull) {
    EXPECT_EQ(hash_slots_for(0), 1024u);
    EXPECT_EQ(hash_slots_for(512), 1024u);
    EXPECT_EQ(hash_slots_for(513), 2048u);
    EXPECT_EQ(hash_slots_for(1024), 2048u);
    EXPECT_EQ(hash_slots_for(1025), 4096u);
    Files files;
    const std::filesystem::path one = source("one", "1");
    // All 512 names share one source file, since only the number of entries matters here.
    for (int i = 0; i < 512; ++i) files[_numbered(i)] = one;
    build(files, dir / "big.mpq");  // 513 entries with the listfile
    EXPECT_EQ(header_of(dir / "big.mpq").hash_table_entries, 2048u);
    Archive archive(dir / "big.mpq");
    for (const auto& [name, path] : files) EXPECT_EQ(archive.read(name), "1");
}

TEST_F(WriterTest, NamesThatHashAlikeBothGetEntriesAndTheEarlierWins) {
    // "A/B" sorts before "a\B"; both fold to the same hashes.
    build({{"A/B", source("x", "first")}, {"a\\B", source("y", "second")}}, dir / "c.mpq", 3, false);
    Archive archive(dir / "c.mpq");
    EXPECT_EQ(archive.block.size(), 2u);
    // Either spelling finds the earlier entry, so the second file takes up a block that no lookup
    // by name reaches.
    EXPECT_EQ(archive.read("a\\B"), "first");
    EXPECT_EQ(archive.read("A/B"), "first");
}

TEST_F(WriterTest, SectorShiftZeroWritesSmallSectors) {
    const std::string content = noise(1300);
    build({{"n", source("n", content)}}, dir / "z.mpq", 0);
    EXPECT_EQ(header_of(dir / "z.mpq").sector_shift, 0);
    Archive archive(dir / "z.mpq");
    EXPECT_EQ(archive.sector_size, 512u);
    // 1300 bytes split into 512 + 512 + 276, and the four offsets take 16 bytes.
    EXPECT_EQ(archive.entry("n")->stored_size, 16u + 1300u);  // three raw sectors, four offsets
    EXPECT_EQ(archive.read("n"), content);
}

TEST_F(WriterTest, OutputIsTheSameWhateverTheNumberOfThreads) {
    Files files;
    for (int i = 0; i < 20; ++i) {
        std::string content = noise(10000 + 997 * i);
        // The first 5000 bytes are one repeated letter and the rest is noise. Sector 0 therefore
        // compresses well, sector 1 mixes 904 repeated bytes with noise, and later ones stay raw,
        // so the threads get sectors that cost different amounts of work.
        content.replace(0, 5000, std::string(5000, 'a' + i % 26));
        files[_numbered(i)] = source(_numbered(i), content);
    }
    build(files, dir / "one.mpq", 3, true, 1);
    build(files, dir / "two.mpq", 3, true, 2);
    build(files, dir / "many.mpq", 3, true, 7);
    EXPECT_EQ(test::read_file(dir / "one.mpq"), test::read_file(dir / "two.mpq"));
    EXPECT_EQ(test::read_file(dir / "one.mpq"), test::read_file(dir / "many.mpq"));
}

TEST_F(WriterTest, UnreadableSourceOrBadNameLeavesTheOutputUntouched) {
    // The old content shows whether a failed build touched the output. Each of the three calls
    // fails for its own reason: a source that does not exist, a name with the byte 0xFF, and a
    // sector shift of 17.
    test::write_file(dir / "out.mpq", "old");
    EXPECT_THROW(build({{"gone", dir / "missing"}}, dir / "out.mpq"), std::system_error);
    EXPECT_THROW(build({{"\xff", source("a", "a")}}, dir / "out.mpq"), std::invalid_argument);
    EXPECT_THROW(build({}, dir / "out.mpq", 17), std::invalid_argument);
    EXPECT_EQ(test::read_file(dir / "out.mpq"), "old");
    // A failed build must not leave its temporary file next to the output either.
    EXPECT_FALSE(std::filesystem::exists(dir / "out.mpq.tmp"));
}

}  // namespace
}  // namespace vtl::mpq
