/*
 * Builds a whole MPQ archive in memory and hands it to the file system in one go. Sources are read
 * first, then their sectors are compressed on several threads, and only then are offsets assigned,
 * since they depend on the compressed sizes. Entry order ties the parts together: an entry's index
 * is its block index, and the data is laid out in that same order. The output is a list of views
 * into strings that must stay alive and unmoved until the final write.
 */
#include "mpq/writer.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/fs.h"

namespace vtl::mpq {

namespace {

// One zlib compressor at level 9, reset between sectors: a reset stream writes exactly what a fresh
// one would, without allocating its window and tables for every 4 KiB sector.
class Deflater {
public:
    Deflater() {
        if (deflateInit(&m_z, 9) != Z_OK) throw std::bad_alloc();
    }
    // A copy would share zlib's internal state and free it twice.
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    ~Deflater() { deflateEnd(&m_z); }

    std::string compress(std::string_view raw) {
        deflateReset(&m_z);
        // The first byte is the compression mask. deflateBound() leaves room for the worst case,
        // so one deflate() call with Z_FINISH can complete the stream.
        std::string out(1 + deflateBound(&m_z, static_cast<uLong>(raw.size())), '\0');
        out[0] = static_cast<char>(COMP_ZLIB);
        // zlib's input pointer is not const by default, but deflate() only reads through it.
        m_z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
        m_z.avail_in = static_cast<uInt>(raw.size());
        m_z.next_out = reinterpret_cast<Bytef*>(out.data() + 1);
        m_z.avail_out = static_cast<uInt>(out.size() - 1);
        if (deflate(&m_z, Z_FINISH) != Z_STREAM_END)
            throw std::runtime_error("zlib could not compress a sector");
        out.resize(out.size() - m_z.avail_out);
        // The comparison includes the mask byte and must stay strict, because the reader takes a
        // sector of full length as raw. For 4096 bytes, a result of 4095 is kept and one of 4096
        // gives way to the raw bytes.
        if (out.size() < raw.size()) return out;
        return std::string(raw);
    }

private:
    z_stream m_z{};
};

struct Packed {
    std::string name;
    std::string content;
    std::vector<std::string> sectors;  // stored form of each sector
    std::uint64_t stored_size = 0;
    std::uint32_t flags = FLAG_EXISTS;
};

// With 4 KiB sectors a task covers 64 KiB, so threads seldom meet at the shared counter, yet a
// large file is still split among them.
constexpr std::size_t SECTORS_PER_TASK = 16;

// Compresses every sector of every entry on `threads` threads. Each task is a run of sectors of one
// entry and writes only its own slots, so the result does not depend on the number of threads.
void _compress_all(std::vector<Packed>& entries, std::uint32_t sector_size, unsigned threads) {
    struct Task {
        Packed* entry;
        std::size_t first;
    };
    std::vector<Task> tasks;
    for (Packed& e : entries) {
        const std::size_t n = (e.content.size() + sector_size - 1) / sector_size;
        // Sized before any thread starts, so the slots stay put while workers fill them. At 4096
        // bytes a sector, 100000 bytes make 25 sectors and two tasks, starting at 0 and 16; an
        // empty file makes none.
        e.sectors.resize(n);
        for (std::size_t first = 0; first < n; first += SECTORS_PER_TASK) tasks.push_back({&e, first});
    }
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_mutex;
    auto work = [&] {
        // An exception that left a std::thread would end the process, so the first one is kept and
        // rethrown by the calling thread after the joins.
        try {
            Deflater deflater;
            // fetch_add() gives each task index to one thread only, so no lock is needed around
            // the sectors.
            for (std::size_t t; (t = next.fetch_add(1)) < tasks.size();) {
                Packed& e = *tasks[t].entry;
                const std::size_t last = std::min(e.sectors.size(), tasks[t].first + SECTORS_PER_TASK);
                for (std::size_t i = tasks[t].first; i < last; ++i)
                    e.sectors[i] =
                        deflater.compress(std::string_view(e.content).substr(i * sector_size, sector_size));
            }
        } catch (...) {
            std::scoped_lock lock(failure_mutex);
            if (!failure) failure = std::current_exception();
            // Makes the other workers stop once their current task is done.
            next = tasks.size();
        }
    };
    // No more threads than tasks, and at least one. The calling thread is itself a worker, so the
    // pool starts counting at 1.
    threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(tasks.size())));
    std::vector<std::thread> pool;
    for (unsigned i = 1; i < threads; ++i) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
}

// Offsets count from the start of the entry's stored bytes, table included. Sectors of 100 and 50
// bytes give 12, 112 and 162, the last being the stored size that build() records.
std::string _offset_table(const Packed& e) {
    std::string table;
    std::uint32_t offset = static_cast<std::uint32_t>(4 * (e.sectors.size() + 1));
    append_u32(table, offset);
    for (const std::string& s : e.sectors) append_u32(table, offset += static_cast<std::uint32_t>(s.size()));
    return table;
}

// The table is a power of two at least twice the number of entries, so the mask reaches every slot
// and probing always finds a free one. The stored index `i` is also the block index, so build()
// must add its blocks in this same order.
std::vector<HashEntry> _hash_table(const std::vector<Packed>& entries) {
    std::vector<HashEntry> table(hash_slots_for(entries.size()));
    const std::uint32_t mask = static_cast<std::uint32_t>(table.size() - 1);
    for (std::uint32_t i = 0; i < entries.size(); ++i) {
        const std::string& name = entries[i].name;
        std::uint32_t slot = hash_string(name, HASH_TABLE_OFFSET) & mask;
        while (table[slot].block_index != NO_BLOCK) slot = (slot + 1) & mask;
        table[slot] = {hash_string(name, HASH_NAME_A), hash_string(name, HASH_NAME_B), 0, 0, i};
    }
    return table;
}

}  // namespace

std::string compress_sector(std::string_view raw) { return Deflater().compress(raw); }

// 512 entries need 1024 slots and 513 already need 2048. The count is 64-bit so that doubling
// cannot wrap before the limit is tested.
std::uint32_t hash_slots_for(std::size_t entries) {
    std::uint64_t slots = 1024;
    while (slots < 2 * std::uint64_t(entries)) slots *= 2;
    if (slots > (std::uint64_t(1) << 31)) throw std::length_error("too many files for one archive");
    return static_cast<std::uint32_t>(slots);
}

std::string listfile_content(const std::map<std::string, std::filesystem::path>& files) {
    // The names joined by CR LF, with one more CR LF at the end: a listfile of no names is CR LF alone.
    std::string out;
    for (const auto& [name, source] : files) out += name + "\r\n";
    return out.empty() ? "\r\n" : out;
}

std::size_t build(const std::map<std::string, std::filesystem::path>& files,
                  const std::filesystem::path& out_path, std::uint32_t sector_shift, bool listfile,
                  unsigned threads) {
    if (sector_shift > MAX_SECTOR_SHIFT)
        throw std::invalid_argument("sector shift " + std::to_string(sector_shift) + " is above " +
                                    std::to_string(MAX_SECTOR_SHIFT));
    const std::uint32_t sector_size = 512u << sector_shift;
    std::vector<Packed> entries;
    entries.reserve(files.size() + 1);
    for (const auto& [name, source] : files) {
        hash_string(name, HASH_TABLE_OFFSET);  // refuse a name the client could not look up, before any work
        entries.push_back({name, platform::read_file(source), {}, 0, FLAG_EXISTS});
    }
    if (listfile) entries.push_back({"(listfile)", listfile_content(files), {}, 0, FLAG_EXISTS});
    for (const Packed& e : entries)
        if (e.content.size() > 0xFFFFFFFFu)
            throw std::length_error(e.name + " is too large for an archive (4 GiB)");

    // hardware_concurrency() may answer 0 when the number is unknown.
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    _compress_all(entries, sector_size, threads);

    std::vector<BlockEntry> blocks;
    std::uint64_t offset = HEADER_SIZE;
    for (Packed& e : entries) {
        // An empty file gets neither an offset table nor the compress flag, only a block entry
        // with both sizes 0.
        if (!e.sectors.empty()) {
            e.flags |= FLAG_COMPRESS;
            e.stored_size = 4 * (e.sectors.size() + 1);
            for (const std::string& s : e.sectors) e.stored_size += s.size();
        }
        // The casts come before this entry's own limit check, but a value they cut short is never
        // written: the check below throws first.
        blocks.push_back({static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(e.stored_size),
                          static_cast<std::uint32_t>(e.content.size()), e.flags});
        offset += e.stored_size;
        if (offset > 0xFFFFFFFFu)
            throw std::length_error("the archive would pass 4 GiB, which its offsets cannot reach");
    }
    const std::vector<HashEntry> hash = _hash_table(entries);
    // Each table is enciphered under the hash of its own name, the key read_table() derives when
    // the archive is opened.
    const std::string hash_bytes =
        encrypt(serialize_hash_table(hash), hash_string(HASH_TABLE_NAME, HASH_FILE_KEY));
    const std::string block_bytes =
        encrypt(serialize_block_table(blocks), hash_string(BLOCK_TABLE_NAME, HASH_FILE_KEY));
    const std::uint64_t archive_size = offset + hash_bytes.size() + block_bytes.size();
    if (archive_size > 0xFFFFFFFFu)
        throw std::length_error("the archive would pass 4 GiB, which its offsets cannot reach");

    Header header;
    header.archive_size = static_cast<std::uint32_t>(archive_size);
    header.sector_shift = static_cast<std::uint16_t>(sector_shift);
    // The hash table follows the last file's data and the block table follows the hash table; the
    // pieces below must keep that order.
    header.hash_table_position = static_cast<std::uint32_t>(offset);
    header.block_table_position = static_cast<std::uint32_t>(offset + hash_bytes.size());
    header.hash_table_entries = static_cast<std::uint32_t>(hash.size());
    header.block_table_entries = static_cast<std::uint32_t>(blocks.size());

    // The output is written in one pass from the pieces in memory, and replaces `out_path` only once
    // it is complete and on disk.
    const std::string header_bytes = serialize_header(header);
    std::vector<std::string> offset_tables;
    offset_tables.reserve(entries.size());  // never reallocated: the views below point into these strings
    std::vector<std::string_view> pieces = {header_bytes};
    for (const Packed& e : entries) {
        // Must skip the same entries that were given no stored size above, or every later position
        // would be off.
        if (e.sectors.empty()) continue;
        pieces.push_back(offset_tables.emplace_back(_offset_table(e)));
        for (const std::string& s : e.sectors) pieces.push_back(s);
    }
    pieces.push_back(hash_bytes);
    pieces.push_back(block_bytes);
    platform::write_atomic_pieces(out_path, pieces);
    // Counts the listfile too, so it can be one more than the files passed in.
    return entries.size();
}

}  // namespace vtl::mpq
