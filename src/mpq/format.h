// The MPQ v1 byte layout and the primitives every reader and writer shares: the crypt table, the name
// hash, the table and file cipher, and sector decompression. Pure functions; safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"

namespace vtl::mpq {

/// The archive's bytes break the format: a table or sector outside the file, a stream that does not
/// decode, a mask we cannot handle. The validating layer in core words these for the player.
class FormatError : public vtl::Failure {
public:
    using Failure::Failure;
    std::string_view kind() const noexcept override { return "FormatError"; }
};

// Hash kinds: the second argument of hash_string, and the row of CRYPT each one reads.
inline constexpr std::uint32_t HASH_TABLE_OFFSET = 0;
inline constexpr std::uint32_t HASH_NAME_A = 1;
inline constexpr std::uint32_t HASH_NAME_B = 2;
inline constexpr std::uint32_t HASH_FILE_KEY = 3;

// Flag bits of a block-table entry.
inline constexpr std::uint32_t FLAG_IMPLODE = 0x00000100;
inline constexpr std::uint32_t FLAG_COMPRESS = 0x00000200;
inline constexpr std::uint32_t FLAG_ENCRYPTED = 0x00010000;
inline constexpr std::uint32_t FLAG_FIX_KEY = 0x00020000;
inline constexpr std::uint32_t FLAG_SINGLE_UNIT = 0x01000000;
inline constexpr std::uint32_t FLAG_SECTOR_CRC = 0x04000000;
inline constexpr std::uint32_t FLAG_EXISTS = 0x80000000;

// Compression masks: the first byte of a compressed sector or unit.
inline constexpr std::uint8_t COMP_NONE = 0x00;
inline constexpr std::uint8_t COMP_ZLIB = 0x02;
inline constexpr std::uint8_t COMP_BZIP2 = 0x10;

inline constexpr std::size_t HEADER_SIZE = 32;
inline constexpr std::size_t ENTRY_SIZE = 16;             // one hash-table or block-table entry
inline constexpr std::uint32_t NO_BLOCK = 0xFFFFFFFF;     // block index of an empty hash slot
inline constexpr std::uint32_t DEFAULT_SECTOR_SHIFT = 3;  // 4096-byte sectors
// Sector shifts above this give sectors of 32 MiB and more; no archive uses them, and honouring them
// would let a few header bytes demand huge buffers.
inline constexpr std::uint32_t MAX_SECTOR_SHIFT = 16;

inline constexpr std::string_view HASH_TABLE_NAME = "(hash table)";
inline constexpr std::string_view BLOCK_TABLE_NAME = "(block table)";

namespace detail {
constexpr std::array<std::uint32_t, 1280> build_crypt() {
    std::array<std::uint32_t, 1280> words{};
    std::uint32_t seed = 0x00100001;
    for (std::size_t column = 0; column < 256; ++column) {
        for (std::size_t row = 0; row < 5; ++row) {
            seed = (seed * 125 + 3) % 0x2AAAAB;
            const std::uint32_t high = (seed & 0xFFFF) << 16;
            seed = (seed * 125 + 3) % 0x2AAAAB;
            words[256 * row + column] = high | (seed & 0xFFFF);
        }
    }
    return words;
}
}  // namespace detail

/// The 1280-word crypt table: rows 0 to 3 serve the hash kinds, row 4 the cipher. Built at compile time.
inline constexpr std::array<std::uint32_t, 1280> CRYPT = detail::build_crypt();

/// The name hash of `kind` (0 to 3). Names are Latin-1, one byte per character; the client hashes them
/// upper-cased with "/" read as "\". Throws std::invalid_argument for a name holding 0xB5 or 0xFF,
/// whose capitals lie outside Latin-1 and so have no column in the table.
std::uint32_t hash_string(std::string_view name, std::uint32_t kind);

/// Enciphers whole 4-byte words under `key`. Throws std::invalid_argument when the length is not a
/// multiple of 4.
std::string encrypt(std::string_view bytes, std::uint32_t key);

/// Deciphers the whole 4-byte words of `bytes` under `key`; 1 to 3 trailing bytes come back unchanged.
std::string decrypt(std::string_view bytes, std::uint32_t key);

/// Deciphers the whole words of `bytes` in place; any 1 to 3 trailing bytes are left as they are.
void decrypt_in_place(char* bytes, std::size_t size, std::uint32_t key);

/// Decodes one stored compressed sector or unit (mask byte first), producing at most `limit` bytes,
/// which are appended to `out`. Throws FormatError for an empty input, an unsupported mask
/// ("unsupported compression mask 0x12") or a stream that does not decode.
void decompress(std::string_view stored, std::size_t limit, std::string& out);

/// decompress() for the many sectors of one file: keeps one zlib stream and resets it between sectors
/// instead of building a new one each time. One thread uses an instance at a time.
class SectorDecoder {
public:
    SectorDecoder();
    SectorDecoder(const SectorDecoder&) = delete;
    SectorDecoder& operator=(const SectorDecoder&) = delete;
    ~SectorDecoder();

    /// As decompress() below.
    void decompress(std::string_view stored, std::size_t limit, std::string& out);

private:
    struct Zlib;
    std::unique_ptr<Zlib> m_zlib;  // made at the first zlib sector
};

/// The archive header, 32 bytes at offset 0.
struct Header {
    std::array<char, 4> magic{'M', 'P', 'Q', '\x1A'};
    std::uint32_t header_size = HEADER_SIZE;
    std::uint32_t archive_size = 0;
    std::uint16_t format_version = 0;
    std::uint16_t sector_shift = DEFAULT_SECTOR_SHIFT;
    std::uint32_t hash_table_position = 0;
    std::uint32_t block_table_position = 0;
    std::uint32_t hash_table_entries = 0;
    std::uint32_t block_table_entries = 0;
};

struct HashEntry {
    std::uint32_t hash_a = NO_BLOCK;
    std::uint32_t hash_b = NO_BLOCK;
    std::uint16_t locale = 0xFFFF;
    std::uint16_t platform = 0xFFFF;
    std::uint32_t block_index = NO_BLOCK;  // NO_BLOCK: an empty slot
};

struct BlockEntry {
    std::uint32_t file_position = 0;
    std::uint32_t stored_size = 0;
    std::uint32_t file_size = 0;
    std::uint32_t flags = 0;
};

/// Reads a header from its 32 bytes (the caller has checked there are 32).
Header parse_header(std::string_view bytes);
std::string serialize_header(const Header& header);

/// Cuts deciphered table bytes into entries (a trailing partial entry is ignored).
std::vector<HashEntry> parse_hash_table(std::string_view bytes);
std::vector<BlockEntry> parse_block_table(std::string_view bytes);
/// The plain (not yet enciphered) bytes of a table.
std::string serialize_hash_table(const std::vector<HashEntry>& entries);
std::string serialize_block_table(const std::vector<BlockEntry>& entries);

/// The little-endian u32 that starts at `bytes` (the caller checks the bounds).
inline std::uint32_t load_u32(const char* bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
           std::uint32_t(b[3]) << 24;
}
inline void append_u32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
inline void append_u16(std::string& out, std::uint16_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8));
}

}  // namespace vtl::mpq
