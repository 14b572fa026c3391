/*
 * Turns an MPQ archive on disk into name lookups and member contents. Opening checks the header,
 * then loads and deciphers both tables into memory. From then on a name is hashed, its hash slot
 * yields a block index, and that block entry tells where the stored bytes lie and how they are
 * packed. The stored bytes come through one shared file stream and are rebuilt by a free function
 * that touches no archive state. Lookups need only the tables, so they still work once the file is
 * closed, while reads do not.
 */
#include "mpq/reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/text.h"

namespace vtl::mpq {

namespace {

// `what` does double duty: it names the table in messages, and its hash is the key that deciphers
// the table. Callers must therefore pass the exact table-name constant, not a friendlier wording.
std::string read_table(std::ifstream& file, std::uint64_t file_size, std::uint32_t position,
                       std::uint32_t entries, std::string_view what) {
    // Widened to 64 bits before multiplying, so a huge entry count cannot wrap to a small size and
    // pass the length check. That check also comes before the allocation.
    const std::uint64_t bytes = std::uint64_t(entries) * ENTRY_SIZE;
    if (std::uint64_t(position) + bytes > file_size)
        throw FormatError("the " + std::string(what) + " reads short: it needs " + std::to_string(bytes) +
                          " bytes at offset " + std::to_string(position) + " of a file of " +
                          std::to_string(file_size));
    std::string out(bytes, '\0');
    file.seekg(position);
    file.read(out.data(), static_cast<std::streamsize>(bytes));
    // A failed stream need not set errno, and an error code of 0 would read as success, so EIO
    // fills in.
    if (!file)
        throw std::system_error(errno ? errno : EIO, std::generic_category(),
                                "cannot read the " + std::string(what));
    decrypt_in_place(out.data(), out.size(), hash_string(what, HASH_FILE_KEY));
    return out;
}

std::string sector_text(std::size_t i, std::string_view name) {
    return "sector " + std::to_string(i) + " of " + std::string(name);
}

// An enciphered file's key is the hash of its last path component, so a file keeps its key whatever
// folder it is packed under; FLAG_FIX_KEY further ties the key to where and how large the file is.
std::uint32_t file_key(std::string_view name, const BlockEntry& block) {
    std::string path(name);
    // Both slash kinds separate folders here, so "a/b\c.txt" and "c.txt" give the same key, that
    // of "c.txt".
    for (char& c : path)
        if (c == '/') c = '\\';
    const std::size_t cut = path.rfind('\\');
    const std::string last = cut == std::string::npos ? path : path.substr(cut + 1);
    std::uint32_t key = hash_string(last, HASH_FILE_KEY);
    // The sum wraps modulo 2^32: key 0xFFFFFFF0 at position 0x20 gives 0x10, and a size of 5 turns
    // that into 0x15.
    if (block.flags & FLAG_FIX_KEY) key = (key + block.file_position) ^ block.file_size;
    return key;
}

// The header's faults against the file; none set when it passes.
HeaderFaults faults_of(const Header& h, std::uint64_t file_size) {
    HeaderFaults f;
    f.file_size = file_size;
    f.archive_size = h.archive_size;
    f.hash_table_entries = h.hash_table_entries;
    // Only a claim beyond the end is a fault; a file with extra bytes after the archive passes.
    f.size_past_end = h.archive_size > file_size;
    const std::uint32_t count = h.hash_table_entries;
    // A power of two shares no bit with its predecessor: 1024 & 1023 is 0, while 1000 & 999 is
    // 992. Zero needs its own test, because 0 & 0xFFFFFFFF is 0 as well.
    f.hash_table_not_power_of_two = count == 0 || (count & (count - 1)) != 0;
    // Both ends are summed in 64 bits, so a position near 4 GiB cannot wrap round to a small
    // offset that seems to fit.
    const std::uint64_t hash_end = std::uint64_t(h.hash_table_position) + ENTRY_SIZE * std::uint64_t(count);
    const std::uint64_t block_end =
        std::uint64_t(h.block_table_position) + ENTRY_SIZE * std::uint64_t(h.block_table_entries);
    f.table_past_end = hash_end > file_size || block_end > file_size;
    return f;
}

HeaderFaults not_an_archive(std::uint64_t file_size) {
    HeaderFaults f;
    f.not_an_archive = true;
    f.file_size = file_size;
    return f;
}

}  // namespace

NameHashes name_hashes(std::string_view name) {
    // The braces fill NameHashes by position, so this order must stay that of its fields: offset,
    // a, b.
    return {hash_string(name, HASH_TABLE_OFFSET), hash_string(name, HASH_NAME_A),
            hash_string(name, HASH_NAME_B)};
}

Archive::Archive(const std::filesystem::path& path, Open checks) : m_path(path) {
    const bool strict = checks == Open::strict;
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    // Tested before the open, because opening a named pipe can block. status() follows links, so a
    // link is judged by its target. A missing path or a failed status falls through to file_size()
    // below, which throws a filesystem_error, itself a std::system_error.
    if (!ec && fs::exists(status) && !fs::is_regular_file(status)) {
        if (fs::is_directory(status)) throw NotAFile("a folder");
        if (fs::is_fifo(status)) throw NotAFile("a named pipe");
        if (fs::is_character_file(status) || fs::is_block_file(status)) throw NotAFile("a device");
        throw NotAFile("a special file");
    }
    m_file_size = fs::file_size(path);
    m_file.open(path, std::ios::binary);
    if (!m_file)
        throw std::system_error(errno ? errno : EIO, std::generic_category(), "cannot open " + utf8_of(path));
    if (m_file_size < HEADER_SIZE) {
        if (strict) throw HeaderError(not_an_archive(m_file_size));
        throw FormatError(utf8_of(path.filename()) + " is too short to hold an archive header");
    }
    std::string bytes(HEADER_SIZE, '\0');
    m_file.read(bytes.data(), HEADER_SIZE);
    if (!m_file)
        throw std::system_error(errno ? errno : EIO, std::generic_category(), "cannot read " + utf8_of(path));
    // Strict wants all four magic bytes and lenient only three, so an archive with another fourth
    // byte opens in lenient mode alone.
    if (strict && bytes.compare(0, 4, "MPQ\x1A") != 0) throw HeaderError(not_an_archive(m_file_size));
    if (bytes.compare(0, 3, "MPQ") != 0) throw FormatError("not an MPQ");
    const Header header = parse_header(bytes);
    // All header faults are gathered before throwing, so the caller sees them together. A lenient
    // open skips this, but read_table() still refuses a table that runs past the file.
    if (strict) {
        const HeaderFaults faults = faults_of(header, m_file_size);
        if (faults.size_past_end || faults.hash_table_not_power_of_two || faults.table_past_end)
            throw HeaderError(faults);
    }
    // Must precede the shift below, since shifting a 32-bit value by 32 or more is undefined. A
    // shift of 3 gives sectors of 512 * 8 = 4096 bytes.
    if (header.sector_shift > MAX_SECTOR_SHIFT)
        throw FormatError("sector shift " + std::to_string(header.sector_shift) + " is too large");
    size = header.archive_size;
    shift = header.sector_shift;
    sector_size = 512u << shift;
    hash = parse_hash_table(read_table(m_file, m_file_size, header.hash_table_position,
                                       header.hash_table_entries, HASH_TABLE_NAME));
    block = parse_block_table(read_table(m_file, m_file_size, header.block_table_position,
                                         header.block_table_entries, BLOCK_TABLE_NAME));
}

// Linear probing from the name's home slot, wrapping at the end: with 1024 slots and a start of
// 1023 it visits 1023, 0, 1 and so on. It returns the first entry whose two check hashes match,
// whether or not its block has FLAG_EXISTS, so callers test that flag themselves.
std::optional<BlockEntry> Archive::entry(std::string_view name) const {
    const std::size_t n = hash.size();
    if (n == 0) return std::nullopt;
    const std::uint32_t a = hash_string(name, HASH_NAME_A);
    const std::uint32_t b = hash_string(name, HASH_NAME_B);
    // A lenient open may leave a table size that is no power of two; the mask still yields at most
    // n - 1, so the index stays in range.
    const std::size_t start = hash_string(name, HASH_TABLE_OFFSET) & (n - 1);
    for (std::size_t i = 0; i < n; ++i) {
        const HashEntry& slot = hash[(start + i) % n];
        // A never-used slot ends the chain, because an insert would have taken it. In a table
        // without one, the loop bound stops the search after n slots.
        if (slot.block_index == NO_BLOCK) return std::nullopt;
        if (slot.hash_a != a || slot.hash_b != b) continue;
        if (slot.block_index >= block.size())
            throw FormatError("the hash entry for " + std::string(name) + " points at block " +
                              std::to_string(slot.block_index) + " of a block table of " +
                              std::to_string(block.size()));
        return block[slot.block_index];
    }
    return std::nullopt;
}

std::optional<std::string> Archive::read(std::string_view name) {
    const std::optional<BlockEntry> found = entry(name);
    if (!found || !(found->flags & FLAG_EXISTS) || found->stored_size == 0) return std::nullopt;
    if (found->flags & FLAG_ENCRYPTED) throw FormatError(std::string(name) + " is encrypted");
    std::string stored = read_stored(found->file_position, found->stored_size);
    // read_stored() returns fewer bytes at the end of the file instead of throwing, so the
    // shortfall has to be caught here.
    if (stored.size() < found->stored_size)
        throw FormatError(std::string(name) + " is cut short: " + std::to_string(stored.size()) + " of " +
                          std::to_string(found->stored_size) + " bytes");
    return unpack(stored, *found, sector_size, std::nullopt, name);
}

std::optional<std::uint32_t> Archive::slot_of(const NameHashes& hashes) const {
    const std::size_t n = hash.size();
    if (n == 0) return std::nullopt;
    const std::size_t mask = n - 1;  // a power of two once a strict open has passed the header
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t slot = ((hashes.offset & mask) + i) % n;
        const HashEntry& e = hash[slot];
        if (e.block_index == NO_BLOCK) return std::nullopt;
        // Unlike entry(), a match with a bad block index or a dead block does not end the search;
        // probing goes on to a later slot that may hold a live file.
        if (e.hash_a == hashes.a && e.hash_b == hashes.b && e.block_index < block.size() &&
            (block[e.block_index].flags & FLAG_EXISTS))
            return static_cast<std::uint32_t>(slot);
    }
    return std::nullopt;
}

// Counts slots, not blocks: two hash entries that share one live block count as two.
std::size_t Archive::live_slots() const {
    std::size_t live = 0;
    for (const HashEntry& e : hash)
        if (e.block_index < block.size() && (block[e.block_index].flags & FLAG_EXISTS)) ++live;
    return live;
}

// Enciphered members are handled here because read() refuses them; plain ones go through read(),
// which looks the name up again.
std::optional<std::string> Archive::read_file(std::string_view name) {
    const std::optional<BlockEntry> found = entry(name);
    if (!found || !(found->flags & FLAG_EXISTS)) return std::nullopt;
    std::optional<std::string> content;
    if (found->flags & FLAG_ENCRYPTED) {
        std::string stored = read_stored(found->file_position, found->stored_size);
        if (stored.size() < found->stored_size) throw CutShort(name, stored.size(), found->stored_size);
        content = unpack(stored, *found, sector_size, file_key(name, *found), name);
    } else {
        content = read(name);
    }
    if (!content) content.emplace();  // read() answers nothing for a file that stores no bytes
    // This also catches an entry that stores no bytes but records a size: it reaches here as ""
    // and is reported as 0 of that size.
    if (content->size() != found->file_size) throw CutShort(name, content->size(), found->file_size);
    return content;
}

std::string Archive::read_stored(std::uint32_t position, std::uint32_t count) {
    if (!m_file.is_open())
        throw std::system_error(EBADF, std::generic_category(),
                                "the archive " + utf8_of(m_path.filename()) + " is closed");
    // Never allocate for bytes the file does not have: stored sizes come from the archive itself.
    const std::uint64_t available = position < m_file_size ? m_file_size - position : 0;
    // With 1000 bytes in the file, asking for 200 at position 900 allocates and returns 100.
    std::string out(std::min<std::uint64_t>(count, available), '\0');
    if (out.empty()) return out;
    // A fail bit left by an earlier read would make the seek fail.
    m_file.clear();
    m_file.seekg(position);
    m_file.read(out.data(), static_cast<std::streamsize>(out.size()));
    // The file may have shrunk since it was opened, so the stream's own count decides the length.
    // Reaching the end is no error here; only a bad stream throws.
    out.resize(static_cast<std::size_t>(m_file.gcount()));
    if (m_file.bad())
        throw std::system_error(errno ? errno : EIO, std::generic_category(),
                                "cannot read " + utf8_of(m_path));
    m_file.clear();
    return out;
}

void Archive::close() noexcept {
    if (m_file.is_open()) m_file.close();
}

std::string unpack(std::string& stored, const BlockEntry& block, std::uint32_t sector_size,
                   std::optional<std::uint32_t> key, std::string_view name) {
    const std::uint32_t file_size = block.file_size;
    const bool compressed = block.flags & (FLAG_COMPRESS | FLAG_IMPLODE);
    // A single unit is one enciphered run under the file key, compressed or not; only files cut into
    // sectors take a key per sector.
    if (block.flags & FLAG_SINGLE_UNIT) {
        if (key) decrypt_in_place(stored.data(), stored.size(), *key);
        // Length tells raw from compressed: for a file of 100 bytes, 100 stored bytes are taken as
        // they are and 60 are decompressed.
        if (!compressed || stored.size() >= file_size) {
            if (stored.size() > file_size) stored.resize(file_size);
            // `stored` is a reference, so returning it without the move would copy the whole
            // buffer. The caller's string is given up.
            return std::move(stored);
        }
        std::string out;
        decompress(stored, file_size, out);
        return out;
    }
    if (!compressed) {
        // Each sector has its own key even without compression. With 4096-byte sectors, 10000
        // bytes are deciphered as 4096 under key, 4096 under key + 1 and 1808 under key + 2.
        if (key)
            for (std::size_t at = 0, i = 0; at < stored.size() && at < file_size; at += sector_size, ++i)
                decrypt_in_place(stored.data() + at, std::min<std::size_t>(sector_size, stored.size() - at),
                                 *key + static_cast<std::uint32_t>(i));
        if (stored.size() > file_size) stored.resize(file_size);
        return std::move(stored);
    }

    // Rounds up: 10000 bytes in 4096-byte sectors make 3 sectors. The table holds one offset more,
    // the end of the last sector, so it takes 16 bytes.
    const std::uint64_t n = (std::uint64_t(file_size) + sector_size - 1) / sector_size;
    const std::uint64_t table_bytes = 4 * (n + 1);
    // Comes before the vectors are sized, so a false file size cannot make them larger than the
    // stored bytes justify.
    if (table_bytes > stored.size())
        throw FormatError("the sector offset table of " + std::string(name) + " runs past its stored bytes");
    if (key) decrypt_in_place(stored.data(), table_bytes, *key - 1);
    std::vector<std::uint32_t> offsets(n + 1);
    for (std::size_t i = 0; i <= n; ++i) offsets[i] = load_u32(stored.data() + 4 * i);

    // First pass: check the bounds, decipher, and see whether every sector is raw. Raw or compressed is
    // told by the length against that sector's own expected size: a raw sector before the last is one
    // full sector, which the rest of the file would dwarf.
    std::vector<std::uint32_t> expected(n);
    bool all_raw = true;
    std::uint32_t remaining = file_size;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t begin = offsets[i];
        const std::uint32_t end = offsets[i + 1];
        // Keeps `end - begin` from wrapping below. As offsets never decrease, sectors cannot
        // overlap, so no byte is deciphered twice.
        if (begin > end || end > stored.size())
            throw FormatError(sector_text(i, name) + " lies outside its stored bytes or runs backwards");
        if (begin == end) throw FormatError(sector_text(i, name) + " is empty");
        expected[i] = std::min(sector_size, remaining);
        remaining -= expected[i];
        if (key) decrypt_in_place(stored.data() + begin, end - begin, *key + static_cast<std::uint32_t>(i));
        if (end - begin < expected[i]) all_raw = false;
    }

    // Each sector moves down by offsets[0], so it never overwrites one still to be moved. Source
    // and target may overlap, which memmove allows and memcpy does not.
    if (all_raw) {  // incompressible data: close up the sectors where they lie, without a second buffer
        std::size_t at = 0;
        for (std::size_t i = 0; i < n; ++i) {
            std::memmove(stored.data() + at, stored.data() + offsets[i], offsets[i + 1] - offsets[i]);
            at += offsets[i + 1] - offsets[i];
        }
        stored.resize(std::min<std::size_t>(at, file_size));
        return std::move(stored);
    }
    std::string out;
    // The reserve is bounded by what is stored, not only by the claimed size: 1000 stored bytes
    // reserve at most 73536. Longer output still fits, as the string grows.
    out.reserve(std::min<std::size_t>(file_size, stored.size() * 8 + (1 << 16)));
    SectorDecoder decoder;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string_view sector(stored.data() + offsets[i], offsets[i + 1] - offsets[i]);
        // The same length rule as in the first pass, so both passes agree on which sectors are
        // raw.
        if (sector.size() >= expected[i])
            out.append(sector);
        else
            decoder.decompress(sector, expected[i], out);
    }
    if (out.size() > file_size) out.resize(file_size);
    return out;
}

}  // namespace vtl::mpq
