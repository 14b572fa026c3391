/*
 * Assembles MPQ archives in memory from files whose stored bytes the caller supplies. sectored,
 * compressed_sectors, compressed_file and bzip2_unit prepare such bytes, and craft_archive
 * enciphers them where the flags ask for it, then joins header, data, hash table and block table.
 * Stored bytes are not checked against the flags, so a test can describe entries that contradict
 * themselves. patch_u32 can alter the finished bytes afterwards.
 */
#include "support/mpq_craft.h"

#include <bzlib.h>

#include <stdexcept>

#include "mpq/format.h"
#include "mpq/writer.h"

namespace vtl::test {

namespace {

using namespace vtl::mpq;

// The cipher works on 32-bit words, so a tail of one to three bytes stays plain: of 10 bytes, 8
// are enciphered and 2 are left.
void _encipher(std::string& bytes, std::size_t begin, std::size_t length, std::uint32_t key) {
    const std::size_t whole = length / 4 * 4;
    const std::string done = encrypt(std::string_view(bytes).substr(begin, whole), key);
    bytes.replace(begin, whole, done);
}

void _encipher_file(CraftFile& f, std::uint32_t position, std::uint32_t sector_size) {
    std::string last = f.name;
    for (char& c : last)
        if (c == '/') c = '\\';
    // Only the part after the last separator feeds the key, so a file has the same base key in any
    // folder.
    if (auto cut = last.rfind('\\'); cut != std::string::npos) last = last.substr(cut + 1);
    std::uint32_t key = hash_string(last, HASH_FILE_KEY);
    // This ties the key to the place in the archive, so position must be the one that goes into
    // the block table.
    if (f.flags & FLAG_FIX_KEY) key = (key + position) ^ f.file_size;
    std::string& s = f.stored;
    if (f.flags & FLAG_SINGLE_UNIT) return _encipher(s, 0, s.size(), key);
    if (!(f.flags & (FLAG_COMPRESS | FLAG_IMPLODE))) {
        // Without compression there is no offset table: sectors are cut at fixed steps, and sector
        // i uses key + i.
        for (std::size_t at = 0, i = 0; at < s.size(); at += sector_size, ++i)
            _encipher(s, at, std::min<std::size_t>(sector_size, s.size() - at),
                      key + static_cast<std::uint32_t>(i));
        return;
    }
    // Rounds up: 10000 bytes in sectors of 4096 make n = 3, hence 4 offsets, the last being the
    // end of the data. With FLAG_SECTOR_CRC the table has 5 words.
    const std::size_t n = (f.file_size + sector_size - 1) / sector_size;
    std::vector<std::uint32_t> offsets;
    // The offsets are read while the table is still plain, since the sectors are located through
    // them. stored must therefore begin with a full table, as sectored() builds it.
    for (std::size_t i = 0; i <= n; ++i) offsets.push_back(load_u32(s.data() + 4 * i));
    const std::size_t words = n + 1 + ((f.flags & FLAG_SECTOR_CRC) ? 1 : 0);
    for (std::size_t i = 0; i < n; ++i)
        _encipher(s, offsets[i], offsets[i + 1] - offsets[i], key + static_cast<std::uint32_t>(i));
    // The table is enciphered as one run under key - 1, which keeps it apart from sector 0 under
    // key.
    _encipher(s, 0, 4 * words, key - 1);
}

}  // namespace

std::string craft_archive(const std::vector<CraftFile>& input, std::uint32_t slots,
                          std::uint16_t sector_shift) {
    const std::uint32_t sector_size = 512u << sector_shift;
    // A copy, because enciphering changes the stored bytes in place.
    std::vector<CraftFile> files = input;
    std::string data;
    std::vector<BlockEntry> blocks;
    std::vector<HashEntry> hash(slots);
    for (std::uint32_t i = 0; i < files.size(); ++i) {
        CraftFile& f = files[i];
        const auto position = static_cast<std::uint32_t>(HEADER_SIZE + data.size());
        if (f.flags & FLAG_ENCRYPTED) _encipher_file(f, position, sector_size);
        blocks.push_back({position, static_cast<std::uint32_t>(f.stored.size()), f.file_size, f.flags});
        data += f.stored;
        // The mask replaces a modulo, so slots must be a power of two. A taken slot leads to the
        // next one, from 1023 back to 0 with 1024 slots. There must be at least as many slots as
        // files, or the search for a free one would not end.
        std::uint32_t slot = hash_string(f.name, HASH_TABLE_OFFSET) & (slots - 1);
        while (hash[slot].block_index != NO_BLOCK) slot = (slot + 1) & (slots - 1);
        hash[slot] = {hash_string(f.name, HASH_NAME_A), hash_string(f.name, HASH_NAME_B), f.locale, 0,
                      f.block_index.value_or(i)};
    }
    const std::string hash_bytes =
        encrypt(serialize_hash_table(hash), hash_string("(hash table)", HASH_FILE_KEY));
    const std::string block_bytes =
        encrypt(serialize_block_table(blocks), hash_string("(block table)", HASH_FILE_KEY));
    Header h;
    h.sector_shift = sector_shift;
    // Positions count from the start of the archive and must match the order in which the parts
    // are joined below.
    h.hash_table_position = static_cast<std::uint32_t>(HEADER_SIZE + data.size());
    h.block_table_position = static_cast<std::uint32_t>(h.hash_table_position + hash_bytes.size());
    h.archive_size = static_cast<std::uint32_t>(h.block_table_position + block_bytes.size());
    h.hash_table_entries = slots;
    h.block_table_entries = static_cast<std::uint32_t>(blocks.size());
    return serialize_header(h) + data + hash_bytes + block_bytes;
}

std::string sectored(const std::vector<std::string>& sectors, bool crc) {
    std::string table;
    // Offsets count from the start of the table. Sectors of 100, 200 and 50 bytes give 16, 116,
    // 316 and 366; with crc the extra word moves each up by 4.
    auto offset = static_cast<std::uint32_t>(4 * (sectors.size() + 1 + (crc ? 1 : 0)));
    append_u32(table, offset);
    for (const std::string& s : sectors) append_u32(table, offset += static_cast<std::uint32_t>(s.size()));
    if (crc) append_u32(table, 0);
    for (const std::string& s : sectors) table += s;
    return table;
}

std::string compressed_sectors(std::string_view content, std::uint32_t sector_size) {
    std::vector<std::string> sectors;
    for (std::size_t at = 0; at < content.size(); at += sector_size)
        sectors.push_back(compress_sector(content.substr(at, sector_size)));
    return sectored(sectors);
}

// sector_size has to equal the 512 << sector_shift of craft_archive; the defaults agree, as 512 <<
// 3 is 4096.
CraftFile compressed_file(std::string name, std::string_view content, std::uint32_t extra_flags,
                          std::uint32_t sector_size) {
    return {std::move(name), compressed_sectors(content, sector_size),
            static_cast<std::uint32_t>(content.size()), FLAG_EXISTS | FLAG_COMPRESS | extra_flags};
}

void patch_u32(std::string& bytes, std::size_t at, std::uint32_t value) {
    // The lowest byte goes first whatever the host's byte order. The four bytes from at must
    // already exist, as the string is not extended.
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string bzip2_unit(std::string_view content) {
    // bzip2 can enlarge its input, so the buffer has spare room: 1000 bytes get 1710. length goes
    // in as the capacity and comes back as the size used.
    std::string out(content.size() + content.size() / 100 + 700, '\0');
    auto length = static_cast<unsigned>(out.size());
    if (BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(content.data()),
                                 static_cast<unsigned>(content.size()), 9, 0, 0) != BZ_OK)
        throw std::runtime_error("bzip2 could not compress");
    out.resize(length);
    return std::string(1, '\x10') + out;
}

}  // namespace vtl::test
