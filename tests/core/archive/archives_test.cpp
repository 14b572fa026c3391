/*
 * Checks the reading side of MPQ archives: opening with header checks, name lookup, listfile
 * parsing, deciphering, and counting the files a listfile leaves out. Most tests craft an archive
 * as bytes, damage or encipher a chosen part, write it to a temporary folder and compare the
 * result or the exact error message. Failures on the archive level are expected as ArchiveError
 * beginning with the archive's file name, including those that start as a FormatError or a file
 * system error. Names are given in varying case and with either slash, since lookup treats these
 * as equal.
 */
#include "core/archive/archives.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "mpq/format.h"
#include "mpq/writer.h"
#include "support/expect_throw.h"
#include "support/mpq_craft.h"
#include "support/temp_dir.h"

namespace vtl::core::archive {
namespace {

// The clause a missing archive's failure ends with ("no such file or directory").
std::string _no_such_file() {
    // Goes through reason_of with the same error code, so the expected wording follows the
    // platform's own text for it.
    return reason_of(std::system_error(std::make_error_code(std::errc::no_such_file_or_directory)));
}

using namespace vtl::mpq;
using test::CraftFile;

std::string _thousands(std::uint32_t n) {  // below a million
    // Splits off the last three digits and pads them with zeros: 12005 gives low "5", padded to
    // "005", and so "12,005". One comma is enough below a million.
    if (n < 1000) return std::to_string(n);
    std::string low = std::to_string(n % 1000);
    while (low.size() < 3) low = "0" + low;
    return std::to_string(n / 1000) + "," + low;
}

class ArchivesTest : public ::testing::Test {
protected:
    // Calls without a name write to the same path, so a later archive replaces the earlier one. An
    // archive still open on that path has to be closed first where the platform locks open files.
    std::filesystem::path put(const std::string& bytes, const char* name = "patch-x.MPQ") {
        test::write_file(dir / name, bytes);
        return dir / name;
    }
    test::TempDir dir;
};

TEST_F(ArchivesTest, OpenRefusesFilesWithoutAHeader) {
    std::string wrong_fourth = test::craft_archive({});
    wrong_fourth[3] = 'X';
    // 31 bytes is one short of the 32-byte header, the second input is long enough but has a wrong
    // signature byte, and the third is empty. All get the same message.
    for (const std::string& bytes : {std::string(31, 'M'), wrong_fourth, std::string()}) {
        test::expect_throw<ArchiveError>([&] { open_archive(put(bytes)); },
                                         "patch-x.MPQ: not an MPQ archive (no MPQ header at offset 0)");
    }
}

TEST_F(ArchivesTest, OpenReportsEveryHeaderProblemInOneMessage) {
    const std::string good = test::craft_archive({test::compressed_file("a", "a")}, 16);
    const auto size = static_cast<std::uint32_t>(good.size());
    // A null problems marks the case whose message holds the real file size, which is known only
    // at run time.
    struct Case {
        const char* name;
        std::size_t at;
        std::uint32_t value;
        const char* problems;
    };
    // The second column is a byte offset in the header: 8 archive size, 16 and 20 the hash and
    // block table positions, 24 and 28 their entry counts. Entries take 16 bytes, so the end of a
    // table must be worked out in more than 32 bits: 0xFFFFFFF0 + 16 and 0x80000000 * 16 both wrap
    // to 0 and would seem to fit. With 16 slots the hash table needs 256 bytes, so starting 100
    // before the end overruns.
    const Case cases[] = {
        {"archive size lies", 8, 3000000, nullptr},
        {"no hash slots", 24, 0, "hash table size 0 is not a power of two"},
        {"1000 slots", 24, 1000,
         "hash table size 1000 is not a power of two; its hash or block table runs past..."},
        {"two billion slots", 24, 2000000000,
         "hash table size 2000000000 is not a power of two; its hash..."},
        {"hash table past the end", 16, size - 100, "its hash or block table runs past the end of the file"},
        {"block table offset near 4 GiB", 20, 0xFFFFFFF0u,
         "its hash or block table runs past the end of the file"},
        {"two billion blocks", 28, 0x80000000u, "its hash or block table runs past the end of the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so that one damaged field does not carry over into the next.
        std::string bytes = good;
        test::patch_u32(bytes, c.at, c.value);
        const std::string want =
            c.problems
                ? std::string("patch-x.MPQ: truncated or damaged: ") + c.problems
                : "patch-x.MPQ: truncated or damaged: the header says 3,000,000 bytes but the file is " +
                      _thousands(size);
        test::expect_throw<ArchiveError>([&] { open_archive(put(bytes)); }, want);
    }
}

TEST_F(ArchivesTest, HeaderNumbersUseThousandsSeparatorsAndProblemsKeepTheirOrder) {
    // The file is zeros behind a real header, which is large enough to show separators in both
    // numbers of the message.
    std::string bytes(1500000, '\0');
    const std::string header = test::craft_archive({});
    bytes.replace(0, 32, header.substr(0, 32));
    test::patch_u32(bytes, 8, 2000000);
    test::patch_u32(bytes, 24, 1000);
    // Leaves 10 bytes for the hash table. The fields are patched in the order 8, 24, 16, while the
    // message lists size, slot count, then table position.
    test::patch_u32(bytes, 16, 1499990);
    test::expect_throw<ArchiveError>(
        [&] { open_archive(put(bytes, "big.MPQ")); },
        "big.MPQ: truncated or damaged: the header says 2,000,000 bytes but the file is 1,500,000; "
        "hash table size 1000 is not a power of two; its hash or block table runs past the end of the file");
}

TEST_F(ArchivesTest, OpenAcceptsTablesEndingAtTheFileEndAndShorterArchiveSizes) {
    // One slot is the smallest power of two and must pass. The crafted block table ends exactly at
    // the end of the file, so the bounds check has to allow equality.
    std::string bytes = test::craft_archive({test::compressed_file("a", "a")}, 1);
    test::patch_u32(bytes, 8, 50);  // smaller than the file: accepted
    mpq::Archive archive = open_archive(put(bytes));
    EXPECT_EQ(archive.hash.size(), 1u);
    EXPECT_TRUE(find(archive, name_hashes("a")));
}

TEST_F(ArchivesTest, OpenFailuresOfTheFileSystemNameTheArchive) {
    test::expect_throw<ArchiveError>([&] { open_archive(dir / "Missing.MPQ"); },
                                     "Missing.MPQ: " + _no_such_file());
    std::filesystem::create_directory(dir / "Folder.MPQ");
    test::expect_throw<ArchiveError>([&] { open_archive(dir / "Folder.MPQ"); },
                                     "Folder.MPQ: not a file but a folder, so it is not read");
#ifndef _WIN32
    // A pipe or a device would block the reader or never end; neither is opened.
    ASSERT_EQ(::mkfifo((dir / "Pipe.MPQ").c_str(), 0600), 0);
    test::expect_throw<ArchiveError>([&] { open_archive(dir / "Pipe.MPQ"); },
                                     "Pipe.MPQ: not a file but a named pipe, so it is not read");
    test::expect_throw<ArchiveError>([&] { open_archive("/dev/zero"); },
                                     "zero: not a file but a device, so it is not read");
#endif
    std::string shifted = test::craft_archive({});
    // Byte 14 is the low byte of the sector shift. A sector is 512 << shift bytes, so 30 would
    // mean 2^39, more than a 32-bit size can hold.
    shifted[14] = 30;
    test::expect_throw<ArchiveError>([&] { open_archive(put(shifted)); },
                                     "patch-x.MPQ: FormatError: sector shift 30 is too large");
}

TEST_F(ArchivesTest, EncipheredListfilesReadLikePlainOnes) {
    // The long run makes the listing 5064 bytes, which is two sectors of 4096 and 968 bytes, so
    // the sectored cases also cover a sector after the first.
    const std::string listing = "Interface\\AddOns\\A\\A.toc\r\nInterface\\AddOns\\A\\A.lua\r\n" +
                                std::string(5000, 'x') + "\r\nlast.txt\r\n";
    const auto size = static_cast<std::uint32_t>(listing.size());
    const std::vector<std::string> expected = parse_listfile(listing);
    ASSERT_EQ(expected.size(), 4u);
    struct Case {
        const char* name;
        CraftFile file;
    };
    // The cases vary how the same listing is stored; each must read back identically. In the odd
    // tail case 5065 bytes are stored while the size says 5064. The cipher works on 4-byte words,
    // so the last byte falls outside them, and it must not appear in the result.
    const Case cases[] = {
        {"plain sectored", test::compressed_file("(listfile)", listing)},
        {"enciphered sectored", test::compressed_file("(listfile)", listing, FLAG_ENCRYPTED)},
        {"enciphered sectored, fixed key",
         test::compressed_file("(listfile)", listing, FLAG_ENCRYPTED | FLAG_FIX_KEY)},
        {"enciphered single unit",
         {"(listfile)", compress_sector(listing), size,
          FLAG_EXISTS | FLAG_COMPRESS | FLAG_SINGLE_UNIT | FLAG_ENCRYPTED}},
        {"enciphered single unit, fixed key",
         {"(listfile)", compress_sector(listing), size,
          FLAG_EXISTS | FLAG_COMPRESS | FLAG_SINGLE_UNIT | FLAG_ENCRYPTED | FLAG_FIX_KEY}},
        // One unit stored as is is one enciphered run under the file key, not a run per sector.
        {"enciphered single unit stored as is",
         {"(listfile)", listing, size, FLAG_EXISTS | FLAG_SINGLE_UNIT | FLAG_ENCRYPTED | FLAG_FIX_KEY}},
        {"enciphered plain with an odd tail",
         {"(listfile)", listing + "z", size, FLAG_EXISTS | FLAG_ENCRYPTED}},
        {"enciphered with sector checksums",
         {"(listfile)",
          test::sectored({compress_sector(listing.substr(0, 4096)), compress_sector(listing.substr(4096))},
                         true),
          size, FLAG_EXISTS | FLAG_COMPRESS | FLAG_SECTOR_CRC | FLAG_ENCRYPTED | FLAG_FIX_KEY}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A file in front moves the listfile's position, which the fixed key depends on.
        const std::filesystem::path path =
            put(test::craft_archive({test::compressed_file("pad", "pad"), c.file}));
        EXPECT_EQ(read_listfile(path), expected);
        mpq::Archive archive = open_archive(path);
        // The upper-case name must reach the same member and the same key.
        EXPECT_EQ(read_member(archive, "(LISTFILE)"), listing);
    }
}

TEST_F(ArchivesTest, EncipheredFilesTakeTheirKeyFromTheLastNameComponent) {
    // 9000 bytes fill two sectors of 4096 and part of a third, so the key has to be right beyond
    // the first sector.
    const std::string content(9000, 'q');
    CraftFile f =
        test::compressed_file("Interface\\GlueXML\\Secret.lua", content, FLAG_ENCRYPTED | FLAG_FIX_KEY);
    mpq::Archive archive = open_archive(put(test::craft_archive({f})));
    // Lower case and forward slashes still lead to the right key, which comes from "Secret.lua"
    // without its folders.
    EXPECT_EQ(read_member(archive, "interface/gluexml/secret.lua"), content);
    // The lower-level read refuses enciphered members; deciphering happens in read_member.
    test::expect_throw<FormatError>([&] { archive.read("Interface\\GlueXML\\Secret.lua"); },
                                    "... is encrypted");
}

TEST_F(ArchivesTest, ListfileFailuresBeginWithTheArchiveName) {
    const std::string listing(5000, 'n');
    const auto size = static_cast<std::uint32_t>(listing.size());
    std::string wrong_size = test::compressed_file("(listfile)", listing).stored;
    struct Case {
        const char* name;
        CraftFile file;
        const char* message;
    };
    // The first case unpacks to 5000 bytes against a declared 5010. In the next two the first byte
    // of the sector is the compression mask: 0x12 is refused, and 0x02 selects zlib, which then
    // fails on the "xx" after it. In the last, 9000 bytes mean three sectors and so four offsets
    // of 4 bytes, but only 4 bytes are stored.
    const Case cases[] = {
        {"decompresses short",
         {"(listfile)", compress_sector(listing), size + 10, FLAG_EXISTS | FLAG_COMPRESS | FLAG_SINGLE_UNIT},
         "patch-x.MPQ: (listfile) is cut short: 5000 of 5010 bytes"},
        {"unknown mask",
         {"(listfile)", test::sectored({"\x12xx"}), 10, FLAG_EXISTS | FLAG_COMPRESS},
         "patch-x.MPQ: FormatError: unsupported compression mask 0x12"},
        {"stream that does not decode",
         {"(listfile)", test::sectored({"\x02xx"}), 10, FLAG_EXISTS | FLAG_COMPRESS},
         "patch-x.MPQ: FormatError: zlib: ..."},
        {"offset table outside",
         {"(listfile)", "abcd", 9000, FLAG_EXISTS | FLAG_COMPRESS},
         "patch-x.MPQ: FormatError: the sector offset table of (listfile) runs past its stored bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path path = put(test::craft_archive({c.file}));
        test::expect_throw<ArchiveError>([&] { read_listfile(path); }, c.message);
    }
    CraftFile bad_index = test::compressed_file("(listfile)", "a\r\n");
    // The archive holds a single block, so index 9 points outside the block table.
    bad_index.block_index = 9;
    test::expect_throw<ArchiveError>(
        [&] { read_listfile(put(test::craft_archive({bad_index}))); },
        "patch-x.MPQ: FormatError: the hash entry for (listfile) points at block 9...");
    test::expect_throw<ArchiveError>([&] { read_listfile(dir / "nothing.MPQ"); },
                                     "nothing.MPQ: " + _no_such_file());
}

TEST_F(ArchivesTest, EncipheredListfileCutShortIsPrefixedWithTheArchive) {
    std::string bytes =
        test::craft_archive({test::compressed_file("(listfile)", std::string(300, 'l'), FLAG_ENCRYPTED)});
    // Make the stored size claim bytes the file does not have: move the block entry's position near the end.
    mpq::Archive probe = open_archive(put(bytes));
    // Copied out before the close, because the entries are changed and written back below.
    std::vector<BlockEntry> blocks = probe.block;
    // The changed archive is written to the path this one was opened from.
    probe.close();
    // Leaves 4 bytes between the start of the member and the end of the file, which is the "4 of"
    // in the expected message.
    blocks[0].file_position = static_cast<std::uint32_t>(bytes.size() - 4);
    // The block table is stored enciphered under a key made from its fixed name, so the changed
    // entries must be enciphered again before they go back.
    const std::string table =
        encrypt(serialize_block_table(blocks), hash_string("(block table)", HASH_FILE_KEY));
    // The number of entries is unchanged, so the new table has the old length and exactly covers
    // the old one at the end of the file.
    bytes.replace(bytes.size() - table.size(), table.size(), table);
    test::expect_throw<ArchiveError>(
        [&] { read_listfile(put(bytes)); },
        "patch-x.MPQ: (listfile) is cut short: 4 of " + std::to_string(blocks[0].stored_size) + " bytes");
}

TEST_F(ArchivesTest, MissingListfileIsNoValueNotAnEmptyList) {
    EXPECT_EQ(read_listfile(put(test::craft_archive({test::compressed_file("a", "a")}))), std::nullopt);
    // Flags of 0 lack FLAG_EXISTS, so the entry counts as deleted although its bytes are there.
    EXPECT_EQ(read_listfile(put(test::craft_archive({{"(listfile)", "x\r\n", 3, 0}}))),
              std::nullopt);  // deleted
    // A build without members still writes a listfile, so the result is an empty list and not an
    // absent one.
    mpq::build({}, dir / "empty.MPQ");
    EXPECT_EQ(read_listfile(dir / "empty.MPQ"), std::vector<std::string>{});
}

TEST(ParseListfile, SplitsAtEveryLineBreakAndStripsWhiteSpace) {
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> names;
    };
    // The "other breaks" text is split into pieces because a hex escape takes in all hex digits
    // after it: "\x0bb" would be one escape, not a break and a "b". Bytes 0xA0 and 0x1F are
    // stripped at the ends of a name without splitting lines, while the space inside "x y" stays.
    // Byte 0xE9 is Latin-1 and comes out as the UTF-8 pair C3 A9.
    const Case cases[] = {
        {"CR LF", "A\\B.lua\r\n\r\n  C.toc  \r\n", {"A\\B.lua", "C.toc"}},
        {"LF", "A\\B.lua\n\n  C.toc  \n", {"A\\B.lua", "C.toc"}},
        {"other breaks",
         std::string("a\x0b"
                     "b\x0c"
                     "c\x1c"
                     "d\x1d"
                     "e\x1e"
                     "f\x85"
                     "g\rh"),
         {"a", "b", "c", "d", "e", "f", "g", "h"}},
        {"Latin-1 spaces", std::string("\xa0\t x y\x1f\xa0"), {"x y"}},
        {"duplicates and case kept", "Same\nsame\nSame\n", {"Same", "same", "Same"}},
        {"no final break", "only", {"only"}},
        {"nothing", "\r\n", {}},
        {"Latin-1 decoded",
         std::string("Vantorel_Caf\xe9\\Vantorel_Caf\xe9.toc\r\n"),
         {"Vantorel_Caf\xc3\xa9\\Vantorel_Caf\xc3\xa9.toc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_listfile(c.content), c.names);
    }
}

TEST_F(ArchivesTest, FindStepsOverDeletedAndOutOfRangeEntries) {
    // Three entries share one name and therefore one probe chain: a deleted one, one pointing at
    // block 50, and the live one. The search must go on past the first two and not report the name
    // as absent.
    CraftFile deleted{"Interface\\x.lua", "old", 3, 0};
    CraftFile wild = test::compressed_file("Interface\\x.lua", "wild");
    wild.block_index = 50;
    CraftFile live = test::compressed_file("Interface\\x.lua", "new");
    mpq::Archive archive =
        open_archive(put(test::craft_archive({deleted, wild, live, test::compressed_file("y", "y")})));
    const std::optional<std::uint32_t> slot = find(archive, name_hashes("INTERFACE/X.LUA"));
    ASSERT_TRUE(slot);
    // The live file was added third, so its block index is 2.
    EXPECT_EQ(archive.hash[*slot].block_index, 2u);
    EXPECT_FALSE(find(archive, name_hashes("absent")));
}

TEST_F(ArchivesTest, NamesBeyondAsciiTravelAsUtf8AndAreLookedUpInTheirLatin1Form) {
    test::write_file(dir / "src/cafe.lua", "-- caf\xc3\xa9");
    // The writer receives the Latin-1 byte E9, as archives store it, whereas the reading functions
    // below return and accept UTF-8.
    mpq::build({{"Interface\\Caf\xe9.lua", dir / "src/cafe.lua"}}, dir / "l.MPQ");
    const std::string utf8 = "Interface\\Caf\xc3\xa9.lua";
    EXPECT_EQ(*read_listfile(dir / "l.MPQ"), std::vector<std::string>{utf8});
    EXPECT_EQ(unlisted(dir / "l.MPQ", {utf8}), 0u);
    mpq::Archive archive = open_archive(dir / "l.MPQ");
    EXPECT_EQ(read_member(archive, utf8), "-- caf\xc3\xa9");
    // The euro sign has no Latin-1 form, so no stored name can match; the answer is no value, not
    // an error.
    EXPECT_EQ(read_member(archive, "Interface\\Caf\u20ac.lua"), std::nullopt);
}

TEST_F(ArchivesTest, NameHashesAreTheThreeLookupKinds) {
    // Kind 0 picks the starting slot and kinds 1 and 2 confirm the name. The differing case and
    // slash show that both are folded before hashing.
    EXPECT_EQ(name_hashes("a\\b"),
              (NameHashes{hash_string("A/B", 0), hash_string("A/B", 1), hash_string("A/B", 2)}));
}

TEST_F(ArchivesTest, UnlistedCountsLiveSlotsNoNameReaches) {
    const std::filesystem::path a = dir / "src/a.lua";
    test::write_file(a, "a");
    test::write_file(dir / "src/b.lua", "b");
    mpq::build({{"A\\a.lua", a}, {"A\\b.lua", dir / "src/b.lua"}, {"A\\empty.txt", dir / "src/a.lua"}},
               dir / "w.MPQ");
    const std::vector<std::string> listed = *read_listfile(dir / "w.MPQ");
    EXPECT_EQ(unlisted(dir / "w.MPQ", listed), 0u);
    // Two of the three added files are left out of the names given. The listfile's own slot is
    // live as well but is not counted.
    EXPECT_EQ(unlisted(dir / "w.MPQ", {"A\\a.lua"}), 2u);
    // Names that reach nothing, even one that is not valid UTF-8, are ignored and do not lower the
    // count.
    EXPECT_EQ(unlisted(dir / "w.MPQ", {"a\\A.LUA", "A/B.lua", "A\\empty.txt", "nonsense", "\xff"}), 0u);

    // A name under a second locale has a second live slot that the first one hides.
    CraftFile german = test::compressed_file("x", "de");
    german.locale = 0x407;
    // Looking up "x" ends at the first slot, so the German one stays unreached and counts as 1.
    // The deleted "gone" is not live and adds nothing.
    EXPECT_EQ(
        unlisted(put(test::craft_archive({test::compressed_file("x", "x"), german, {"gone", "", 0, 0}})),
                 {"x"}),
        1u);
    test::expect_throw<ArchiveError>([&] { unlisted(dir / "no.MPQ", {}); }, "no.MPQ: ...");
}

TEST_F(ArchivesTest, ReadMembersDistinguishesEmptyFromAbsentAndChecksSizes) {
    const std::filesystem::path path = put(test::craft_archive({{"empty", "", 0, FLAG_EXISTS},
                                                                test::compressed_file("full", "content"),
                                                                {"short", "abc", 10, FLAG_EXISTS}}));
    std::vector<std::pair<std::string, std::optional<std::string>>> got;
    // The callback runs once for each requested name, in the order asked, and an absent name is
    // passed on as no value.
    read_members(path, {"empty", "full", "absent"},
                 [&](const std::string& name, std::optional<std::string> content) {
                     got.emplace_back(name, content);
                 });
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].second, "");
    EXPECT_EQ(got[1].second, "content");
    EXPECT_EQ(got[2].second, std::nullopt);
    // An uncompressed member is checked against its declared size too: 3 bytes are stored where 10
    // are declared.
    test::expect_throw<ArchiveError>([&] { read_members(path, {"short"}, [](auto&&, auto&&) {}); },
                                     "patch-x.MPQ: short is cut short: 3 of 10 bytes");
}

}  // namespace
}  // namespace vtl::core::archive
