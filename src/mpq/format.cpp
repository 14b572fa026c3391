/*
 * Converts between stored archive bytes and the values they encode: names to hashes, enciphered
 * words to plain ones, compressed sectors to file bytes, and headers and tables to structs. Table
 * bytes are deciphered before a parse function cuts them up, and serialized before encrypt takes
 * them. The hash and the cipher read different rows of the same constant CRYPT table. Sector
 * decoding picks a decoder by the mask byte and appends to the caller's string. The parse
 * functions do not check positions or counts, so that is left to the caller. The state kept
 * between calls is the zlib stream inside a SectorDecoder.
 */
#include "mpq/format.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace vtl::mpq {

namespace {

// The client upper-cases archive names before hashing them: a-z and the Latin-1 small letters.
// Returns the number of bytes written to `out` (0xDF becomes "SS"), or 0 for a byte whose capital
// lies outside Latin-1.
std::size_t _fold(unsigned char ch, unsigned char out[2]) {
    // The replaced slash passes through the ranges below untouched, so "a/b" and "A\B" fold to the
    // same bytes. 0xE9 becomes 0xC9, but 0xF7 is the division sign, not a letter, and stays as it
    // is.
    if (ch == '/') ch = '\\';
    if (ch >= 'a' && ch <= 'z')
        ch = static_cast<unsigned char>(ch - 'a' + 'A');
    else if (ch >= 0xE0 && ch <= 0xFE && ch != 0xF7)
        ch = static_cast<unsigned char>(ch - 0x20);
    else if (ch == 0xDF) {
        out[0] = out[1] = 'S';
        return 2;
    } else if (ch == 0xB5 || ch == 0xFF)
        return 0;
    out[0] = ch;
    return 1;
}

std::string _hex_mask(unsigned char mask) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", mask);
    return text;
}

// Grows `out` in steps so that memory follows what the stream really produces, never what a header
// claims; one step when the limit is small (a sector), doubling towards the limit otherwise.
std::size_t _next_step(std::size_t produced, std::size_t limit, std::size_t input) {
    // With 1000 input bytes, a limit of 4096 gives one step of 4096, while a limit of 1 MiB gives
    // 65536, 65536, 131072, 262144 and 524288. `produced` must not exceed `limit`, or the
    // subtraction wraps around.
    const std::size_t want = std::max<std::size_t>({produced, input * 4, 1 << 16});
    return std::min(limit - produced, want);
}

// Decodes one zlib stream onto the end of `out`, reusing an already initialised `z`. The reset
// drops whatever the previous sector left behind, including a failed state and its message, so one
// bad sector does not spoil the next.
void _inflate(z_stream& z, std::string_view payload, std::size_t limit, std::string& out) {
    inflateReset(&z);
    const std::size_t base = out.size();
    std::size_t produced = 0;
    // Set once: inflate advances next_in itself, and the loop renews just the count of bytes on
    // offer.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(payload.data()));
    int rc = Z_OK;
    std::size_t fed = 0;
    while (produced < limit) {
        const std::size_t step = _next_step(produced, limit, payload.size());
        out.resize(base + produced + step);
        // Computed anew in each round because the resize may have moved the string's buffer.
        z.next_out = reinterpret_cast<Bytef*>(out.data() + base + produced);
        // zlib counts in uInt, which may be narrower than size_t, so input and output are offered
        // in pieces of at most 1 GiB. `fed` and `produced` carry the true totals across rounds.
        z.avail_out = static_cast<uInt>(std::min<std::size_t>(step, 0x40000000));
        const std::size_t offered = std::min<std::size_t>(payload.size() - fed, 0x40000000);
        z.avail_in = static_cast<uInt>(offered);
        const uInt out_before = z.avail_out;
        rc = inflate(&z, Z_NO_FLUSH);
        fed += offered - z.avail_in;
        produced += out_before - z.avail_out;
        if (rc == Z_STREAM_END) break;
        // A call that uses up the last input still returns Z_OK if it made progress; the next one,
        // with nothing to read, gets Z_BUF_ERROR and lands here.
        if (rc == Z_BUF_ERROR && z.avail_out != 0) {  // no progress possible: the input ran out
            rc = Z_DATA_ERROR;
            z.msg = const_cast<char*>("the stream ends early");
        }
        if (rc != Z_OK) break;
    }
    if (rc == Z_OK && produced == limit) {
        // The cap is reached: decode a little further, into scratch, so that a stream cut before its
        // end or checksum still fails, while a sector that merely holds more than its size is capped.
        char scratch[64];
        z.next_out = reinterpret_cast<Bytef*>(scratch);
        z.avail_out = sizeof scratch;
        rc = inflate(&z, Z_NO_FLUSH);
        // An untouched scratch buffer without Z_STREAM_END means that neither more data nor the
        // end mark followed. Bytes that did reach scratch are dropped and the sector is accepted.
        if ((rc == Z_OK || rc == Z_BUF_ERROR) && z.avail_out == sizeof scratch) {
            rc = Z_DATA_ERROR;
            z.msg = const_cast<char*>("the stream ends early");
        }
    }
    // Cuts off the unused part of the last step. This comes before the throw, so after a failure
    // `out` still holds its old content plus the bytes decoded so far.
    out.resize(base + produced);
    const std::string detail = z.msg ? z.msg : "invalid data";
    // Ending before `limit` is no error here, so a caller that needs an exact size must compare
    // it. Z_NEED_DICT counts as a failure too, as no preset dictionary is supplied.
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) throw FormatError("zlib: " + detail);
}

// Follows the same grow, decode and probe scheme as _inflate, but builds a decoder for each call,
// since libbz2 offers no reset.
void _bunzip(std::string_view payload, std::size_t limit, std::string& out) {
    bz_stream bz{};
    if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK) throw FormatError("bzip2: cannot start the decoder");
    const std::size_t base = out.size();
    std::size_t produced = 0;
    bz.next_in = const_cast<char*>(payload.data());
    bz.avail_in = static_cast<unsigned>(std::min<std::size_t>(payload.size(), 0x40000000));
    int rc = BZ_OK;
    while (produced < limit) {
        const std::size_t step = _next_step(produced, limit, payload.size());
        out.resize(base + produced + step);
        bz.next_out = out.data() + base + produced;
        bz.avail_out = static_cast<unsigned>(std::min<std::size_t>(step, 0x40000000));
        const unsigned out_before = bz.avail_out;
        rc = BZ2_bzDecompress(&bz);
        produced += out_before - bz.avail_out;
        if (rc == BZ_STREAM_END) break;
        // Room left for output but no input left: the stream stops before its end.
        if (rc == BZ_OK && bz.avail_in == 0 && bz.avail_out != 0) rc = BZ_UNEXPECTED_EOF;
        if (rc != BZ_OK) break;
    }
    if (rc == BZ_OK && produced == limit) {  // as for zlib: a cut stream fails, a long one is capped
        char scratch[64];
        bz.next_out = scratch;
        bz.avail_out = sizeof scratch;
        rc = BZ2_bzDecompress(&bz);
        if (rc == BZ_OK && bz.avail_out == sizeof scratch) rc = BZ_UNEXPECTED_EOF;
    }
    out.resize(base + produced);
    // Must come before the switch, whose throwing cases would otherwise leak the decoder's memory.
    BZ2_bzDecompressEnd(&bz);
    switch (rc) {
        case BZ_OK:
        case BZ_STREAM_END:
            return;
        case BZ_UNEXPECTED_EOF:
            throw FormatError("bzip2: the stream ends early");
        case BZ_MEM_ERROR:
            throw FormatError("bzip2: out of memory");
        default:
            throw FormatError("bzip2: invalid data (code " + std::to_string(rc) + ")");
    }
}

}  // namespace

std::uint32_t hash_string(std::string_view name, std::uint32_t kind) {
    if (kind > HASH_FILE_KEY)
        throw std::invalid_argument("hash kind " + std::to_string(kind) + " is not 0 to 3");
    // Each kind owns 256 words, so kind 3 starts at word 768. The check above keeps the hash out
    // of the cipher's row at 1024.
    const std::uint32_t* row = CRYPT.data() + 256 * kind;
    std::uint32_t seed1 = 0x7FED7FED;
    std::uint32_t seed2 = 0xEEEEEEEE;
    for (char c : name) {
        unsigned char folded[2];
        const std::size_t count = _fold(static_cast<unsigned char>(c), folded);
        if (count == 0)
            throw std::invalid_argument("the archive name " + std::string(name) +
                                        " holds a character whose capital lies outside Latin-1");
        // Each folded byte takes a full round, so 0xDF hashes exactly like "SS". An empty name
        // takes none and yields the starting value 0x7FED7FED.
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t ch = folded[i];
            seed1 = row[ch] ^ (seed1 + seed2);
            seed2 = ch + seed1 + seed2 + (seed2 << 5) + 3;
        }
    }
    return seed1;
}

std::string encrypt(std::string_view bytes, std::uint32_t key) {
    if (bytes.size() % 4 != 0)
        throw std::invalid_argument("only whole 4-byte words can be enciphered, not " +
                                    std::to_string(bytes.size()) + " bytes");
    std::string out(bytes);
    std::uint32_t seed = 0xEEEEEEEE;
    for (std::size_t at = 0; at < out.size(); at += 4) {
        // The low key byte picks a word from row 4, and this must happen before the key is
        // advanced below. The key sequence depends on the starting key alone, whereas the seed
        // also absorbs each plain word, so a word's cipher depends on all the words before it.
        seed += CRYPT[1024 + (key & 0xFF)];
        const std::uint32_t plain = load_u32(out.data() + at);
        const std::uint32_t cipher = plain ^ (key + seed);
        key = ((~key << 21) + 0x11111111) | (key >> 11);
        seed = plain + seed + (seed << 5) + 3;
        // Written low byte first whatever the machine's byte order, to match load_u32: 0x11223344
        // becomes 44 33 22 11.
        for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((cipher >> (8 * i)) & 0xFF);
    }
    return out;
}

void decrypt_in_place(char* bytes, std::size_t size, std::uint32_t key) {
    std::uint32_t seed = 0xEEEEEEEE;
    // With a size of 10, the words at 0 and 4 are deciphered and bytes 8 and 9 stay untouched.
    for (std::size_t at = 0; at + 4 <= size; at += 4) {
        seed += CRYPT[1024 + (key & 0xFF)];
        // The plain word has to be recovered first, because the seed update below mixes in plain
        // text, just as encrypt does. Feeding it the cipher word would garble every word after the
        // first.
        const std::uint32_t plain = load_u32(bytes + at) ^ (key + seed);
        key = ((~key << 21) + 0x11111111) | (key >> 11);
        seed = plain + seed + (seed << 5) + 3;
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((plain >> (8 * i)) & 0xFF);
    }
}

std::string decrypt(std::string_view bytes, std::uint32_t key) {
    std::string out(bytes);
    decrypt_in_place(out.data(), out.size(), key);
    return out;
}

// Defined here so that the header does not need zlib.h. The zeroed stream makes inflateInit use
// zlib's default allocators.
struct SectorDecoder::Zlib {
    z_stream stream{};
};

SectorDecoder::SectorDecoder() = default;

SectorDecoder::~SectorDecoder() {
    // m_zlib is set only after inflateInit succeeded, so a stream found here is always an
    // initialised one. Its inner state is released before the unique_ptr frees the struct.
    if (m_zlib) inflateEnd(&m_zlib->stream);
}

void SectorDecoder::decompress(std::string_view stored, std::size_t limit, std::string& out) {
    if (stored.empty()) throw FormatError("a compressed sector has no bytes at all, not even its mask");
    const auto mask = static_cast<unsigned char>(stored[0]);
    const std::string_view payload = stored.substr(1);
    // The mask is matched as a whole value, not bit by bit, so a combination such as 0x12 is
    // refused even though both of its bits are known.
    switch (mask) {
        case COMP_ZLIB:
            if (!m_zlib) {
                auto zlib = std::make_unique<Zlib>();
                if (inflateInit(&zlib->stream) != Z_OK) throw FormatError("zlib: cannot start the decoder");
                m_zlib = std::move(zlib);
            }
            return _inflate(m_zlib->stream, payload, limit, out);
        case COMP_BZIP2:
            return _bunzip(payload, limit, out);
        case COMP_NONE:
            // A longer payload is cut to `limit` without an error, and a shorter one is appended
            // as it is.
            out.append(payload.substr(0, limit));
            return;
        default:
            throw FormatError("unsupported compression mask " + _hex_mask(mask));
    }
}

void decompress(std::string_view stored, std::size_t limit, std::string& out) {
    SectorDecoder().decompress(stored, limit, out);
}

Header parse_header(std::string_view bytes) {
    Header h;
    std::copy_n(bytes.data(), 4, h.magic.begin());
    const char* b = bytes.data();
    h.header_size = load_u32(b + 4);
    h.archive_size = load_u32(b + 8);
    // Two 16-bit fields share this word, with the version in the low half: 0x00030000 gives
    // version 0 and shift 3.
    const std::uint32_t version_and_shift = load_u32(b + 12);
    h.format_version = static_cast<std::uint16_t>(version_and_shift & 0xFFFF);
    h.sector_shift = static_cast<std::uint16_t>(version_and_shift >> 16);
    h.hash_table_position = load_u32(b + 16);
    h.block_table_position = load_u32(b + 20);
    h.hash_table_entries = load_u32(b + 24);
    h.block_table_entries = load_u32(b + 28);
    return h;
}

std::string serialize_header(const Header& h) {
    std::string out(h.magic.data(), 4);
    append_u32(out, h.header_size);
    append_u32(out, h.archive_size);
    append_u16(out, h.format_version);
    append_u16(out, h.sector_shift);
    append_u32(out, h.hash_table_position);
    append_u32(out, h.block_table_position);
    append_u32(out, h.hash_table_entries);
    append_u32(out, h.block_table_entries);
    return out;
}

std::vector<HashEntry> parse_hash_table(std::string_view bytes) {
    // Integer division drops a partial entry: 40 bytes give 2 entries, and the last 8 are ignored.
    std::vector<HashEntry> entries(bytes.size() / ENTRY_SIZE);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const char* e = bytes.data() + i * ENTRY_SIZE;
        const std::uint32_t locale_and_platform = load_u32(e + 8);
        entries[i] = {load_u32(e), load_u32(e + 4), static_cast<std::uint16_t>(locale_and_platform & 0xFFFF),
                      static_cast<std::uint16_t>(locale_and_platform >> 16), load_u32(e + 12)};
    }
    return entries;
}

std::vector<BlockEntry> parse_block_table(std::string_view bytes) {
    std::vector<BlockEntry> entries(bytes.size() / ENTRY_SIZE);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const char* e = bytes.data() + i * ENTRY_SIZE;
        // The values fill BlockEntry in member order, so reordering its members would silently
        // swap fields here.
        entries[i] = {load_u32(e), load_u32(e + 4), load_u32(e + 8), load_u32(e + 12)};
    }
    return entries;
}

// The result is 16 bytes per entry, so its length always meets encrypt's demand for whole words.
std::string serialize_hash_table(const std::vector<HashEntry>& entries) {
    std::string out;
    out.reserve(entries.size() * ENTRY_SIZE);
    for (const HashEntry& e : entries) {
        append_u32(out, e.hash_a);
        append_u32(out, e.hash_b);
        append_u16(out, e.locale);
        append_u16(out, e.platform);
        append_u32(out, e.block_index);
    }
    return out;
}

std::string serialize_block_table(const std::vector<BlockEntry>& entries) {
    std::string out;
    out.reserve(entries.size() * ENTRY_SIZE);
    for (const BlockEntry& e : entries) {
        append_u32(out, e.file_position);
        append_u32(out, e.stored_size);
        append_u32(out, e.file_size);
        append_u32(out, e.flags);
    }
    return out;
}

}  // namespace vtl::mpq
