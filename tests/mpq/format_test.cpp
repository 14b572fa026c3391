/*
 * Pins down the parts an MPQ archive is built from: name hashing, the cipher, sector compression
 * and the header. Several checks run two functions against each other, such as encrypt and
 * decrypt, while fixed values such as the start seed, the mask bytes and the header's first four
 * bytes tie them to the format. Decompression appends to the caller's string up to a limit and
 * reports damage as FormatError. Random input comes from fixed seeds, so a failure repeats.
 */
#include "mpq/format.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "mpq/writer.h"
#include "support/expect_throw.h"
#include "support/mpq_craft.h"

namespace vtl::mpq {
namespace {

TEST(HashString, FoldsCaseAndSlashesUnderEveryKind) {
    for (std::uint32_t kind = 0; kind < 4; ++kind) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(hash_string("a/b", kind), hash_string("A\\B", kind));
        EXPECT_EQ(hash_string("(listfile)", kind), hash_string("(LISTFILE)", kind));
        EXPECT_EQ(hash_string("caf\xe9", kind), hash_string("CAF\xc9", kind));  // Latin-1 letters fold too
        // The sharp s, byte 0xDF, capitalises to two letters, so this six-letter name must hash as
        // the seven letters of STRASSE. The literal is split because the hex escape would
        // otherwise take the e as another digit.
        EXPECT_EQ(hash_string("stra\xdf"
                              "e",
                              kind),
                  hash_string("STRASSE", kind));
        EXPECT_NE(hash_string("a", kind), hash_string("b", kind));
    }
}

TEST(HashString, EmptyNameIsTheStartSeedUnderEveryKind) {
    for (std::uint32_t kind = 0; kind < 4; ++kind) EXPECT_EQ(hash_string("", kind), 0x7FED7FEDu);
}

TEST(HashString, KindsReadDifferentRows) {
    EXPECT_NE(hash_string("(listfile)", HASH_NAME_A), hash_string("(listfile)", HASH_NAME_B));
    EXPECT_NE(hash_string("(listfile)", HASH_TABLE_OFFSET), hash_string("(listfile)", HASH_FILE_KEY));
}

// The capital of 0xB5, the micro sign, is a Greek letter, and that of 0xFF is U+0178, so neither
// has a one-byte form to hash. The second name hides its letter in the middle.
TEST(HashString, RefusesCharactersWhoseCapitalIsOutsideLatin1) {
    for (const char* name : {"\xb5", "na\xffme"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(hash_string(name, HASH_NAME_A), std::invalid_argument);
    }
}

TEST(Cipher, DecryptUndoesEncryptForAnyKey) {
    std::mt19937 random(7);
    for (std::uint32_t key : {0u, 1u, 0xFFFFFFFFu, 0x12345678u, static_cast<unsigned>(random())}) {
        SCOPED_TRACE(key);
        std::string plain(64, '\0');
        for (char& c : plain) c = static_cast<char>(random());
        const std::string cipher = encrypt(plain, key);
        EXPECT_NE(cipher, plain);
        EXPECT_EQ(decrypt(cipher, key), plain);
    }
    EXPECT_EQ(encrypt("", 5), "");
    EXPECT_EQ(decrypt("", 5), "");
}

// The cipher works through four-byte words from the front and no word depends on a later one, so
// the first 8 of 32 bytes decipher alone. Ten bytes are two words and two spare bytes, which
// decrypt returns still enciphered; encrypt refuses a length such as five.
TEST(Cipher, ShorterRunDeciphersAlikeAndTailBytesPassUnchanged) {
    const std::string cipher = encrypt(std::string(32, 'x'), 99);
    EXPECT_EQ(decrypt(cipher.substr(0, 8), 99), std::string(8, 'x'));
    EXPECT_EQ(decrypt(cipher.substr(0, 10), 99), std::string(8, 'x') + cipher.substr(8, 2));
    EXPECT_THROW(encrypt("abcde", 1), std::invalid_argument);
}

TEST(Decompress, DispatchesOnTheMask) {
    const std::string content(3000, 'q');
    struct Case {
        const char* name;
        std::string stored;
    };
    const Case cases[] = {{"zlib", compress_sector(content)},
                          {"bzip2", test::bzip2_unit(content)},
                          {"stored", std::string(1, '\0') + content}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Text already in the string must survive: output is appended, so a file can be put
        // together sector by sector.
        std::string out = "prefix";
        decompress(c.stored, content.size(), out);
        EXPECT_EQ(out, "prefix" + content);
    }
}

// Reaching the limit is no error: the first 4096 bytes are kept and the rest of the megabyte is
// dropped.
TEST(Decompress, CapsOutputAtTheLimit) {
    const std::string content(1 << 20, 'z');  // a megabyte that compresses to a few hundred bytes
    for (const std::string& stored : {compress_sector(content), test::bzip2_unit(content)}) {
        std::string out;
        decompress(stored, 4096, out);
        EXPECT_EQ(out, std::string(4096, 'z'));
    }
}

TEST(Decompress, FailuresNameTheirCause) {
    std::string out;
    // 0x12 is the zlib bit 0x02 and the bzip2 bit 0x10 together, and such a chain is refused. The
    // literal is split because a, b and c would count as digits of the escape.
    test::expect_throw<FormatError>(
        [&] {
            decompress(
                "\x12"
                "abc",
                10, out);
        },
        "unsupported compression mask 0x12");
    test::expect_throw<FormatError>([&] { decompress("\x08", 10, out); },
                                    "unsupported compression mask 0x08");
    test::expect_throw<FormatError>([&] { decompress("", 10, out); }, "...no bytes at all...");
    test::expect_throw<FormatError>([&] { decompress("\x02garbage", 10, out); }, "zlib: ...");
    test::expect_throw<FormatError>([&] { decompress("\x10garbage", 10, out); }, "bzip2: ...");
    // Three bytes less cuts into zlib's four-byte closing checksum: the compressed data is whole,
    // but an unfinished stream must still fail.
    const std::string cut = compress_sector(std::string(3000, 'q'));
    test::expect_throw<FormatError>([&] { decompress(cut.substr(0, cut.size() - 3), 3000, out); },
                                    "zlib: ...");
    const std::string bz = test::bzip2_unit(std::string(3000, 'q'));
    test::expect_throw<FormatError>([&] { decompress(bz.substr(0, bz.size() - 3), 3000, out); },
                                    "bzip2: ...");
}

TEST(SectorDecoder, DecodesCleanlyAfterAFailedSector) {
    // One decoder serves every sector of a file; a damaged sector must leave nothing behind.
    SectorDecoder decoder;
    const std::string good = compress_sector(std::string(4096, 'g'));
    std::string out;
    decoder.decompress(good, 4096, out);
    std::string damaged = good;
    damaged[good.size() / 2] ^= 0x55;
    std::string ignored;
    // The sector is altered in the middle and also cut short, so it cannot end properly even if
    // the altered bytes happen to decode. Its partial output goes to a separate string, leaving
    // two good sectors of 4096 bytes in out.
    EXPECT_THROW(decoder.decompress(damaged.substr(0, good.size() - 2), 4096, ignored), FormatError);
    decoder.decompress(good, 4096, out);
    EXPECT_EQ(out, std::string(8192, 'g'));
}

TEST(CompressSector, IsALevelNineZlibStreamOrTheRawBytes) {
    const std::string text(4096, 'a');
    const std::string stored = compress_sector(text);
    ASSERT_EQ(stored[0], '\x02');
    // compressBound gives room for the worst case and compress2 then sets length to the size
    // really used. The comparison is byte for byte, so a different compression level in
    // compress_sector can fail here.
    std::string expected(compressBound(text.size()), '\0');
    uLongf length = expected.size();
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(expected.data()), &length,
                        reinterpret_cast<const Bytef*>(text.data()), text.size(), 9),
              Z_OK);
    EXPECT_EQ(stored.substr(1), expected.substr(0, length));

    std::mt19937 random(3);
    std::string noise(4096, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    // Noise does not shrink, so it comes back with no mask byte in front; a reader has to
    // recognise such a sector by its length.
    EXPECT_EQ(compress_sector(noise), noise);
    EXPECT_EQ(compress_sector("x"), "x");  // one byte never shrinks
}

TEST(Header, RoundTripsThroughItsBytes) {
    Header h;
    h.archive_size = 1234;
    h.sector_shift = 5;
    h.hash_table_position = 40;
    h.block_table_position = 80;
    h.hash_table_entries = 1024;
    h.block_table_entries = 3;
    const std::string bytes = serialize_header(h);
    ASSERT_EQ(bytes.size(), HEADER_SIZE);
    EXPECT_EQ(bytes.substr(0, 4), "MPQ\x1A");
    const Header back = parse_header(bytes);
    EXPECT_EQ(back.header_size, 32u);
    EXPECT_EQ(back.sector_shift, 5);
    EXPECT_EQ(back.block_table_position, 80u);
    EXPECT_EQ(back.block_table_entries, 3u);
}

}  // namespace
}  // namespace vtl::mpq
