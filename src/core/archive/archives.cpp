#include "core/archive/archives.h"

#include <cerrno>
#include <fstream>
#include <system_error>
#include <unordered_set>

#include "mpq/format.h"

namespace vtl::core::archive {

namespace {

using mpq::BlockEntry;

std::string _archive_name(const std::filesystem::path& path) { return path.filename().string(); }

// 1234567 -> "1,234,567".
std::string _thousands(std::uint64_t value) {
    const std::string digits = std::to_string(value);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

// Runs `fn`, turning every ordinary failure into an ArchiveError that begins with the archive's name.
// A cancellation of the whole program passes on unchanged.
template <class Fn>
auto _guarded(const std::string& archive, Fn&& fn) -> decltype(fn()) {
    try {
        return fn();
    } catch (const Cancelled&) {
        throw;
    } catch (const ArchiveError& e) {
        if (std::string_view(e.what()).starts_with(archive + ": ")) throw;
        throw ArchiveError(archive + ": " + e.what());
    } catch (const std::exception& e) {
        throw ArchiveError(archive + ": " + std::string(kind_of(e)) + ": " + e.what());
    }
}

struct Head {
    std::uint64_t file_size = 0;
    std::string bytes;  // the first 32 bytes, or fewer when the file is shorter
};

Head _read_head(const std::filesystem::path& path) {
    Head head;
    head.file_size = std::filesystem::file_size(path);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::system_error(errno ? errno : EIO, std::generic_category(), "cannot open " + path.string());
    head.bytes.resize(mpq::HEADER_SIZE);
    in.read(head.bytes.data(), mpq::HEADER_SIZE);
    if (in.bad())
        throw std::system_error(errno ? errno : EIO, std::generic_category(), "cannot read " + path.string());
    head.bytes.resize(static_cast<std::size_t>(in.gcount()));
    return head;
}

std::vector<std::string> _header_problems(const mpq::Header& h, std::uint64_t file_size) {
    std::vector<std::string> problems;
    if (h.archive_size > file_size)
        problems.push_back("the header says " + _thousands(h.archive_size) + " bytes but the file is " +
                           _thousands(file_size));
    const std::uint32_t count = h.hash_table_entries;
    if (count == 0 || (count & (count - 1)) != 0)
        problems.push_back("hash table size " + std::to_string(count) + " is not a power of two");
    const std::uint64_t hash_end = std::uint64_t(h.hash_table_position) + 16 * std::uint64_t(count);
    const std::uint64_t block_end =
        std::uint64_t(h.block_table_position) + 16 * std::uint64_t(h.block_table_entries);
    if (hash_end > file_size || block_end > file_size)
        problems.push_back("its hash or block table runs past the end of the file");
    return problems;
}

// An enciphered file's key is the hash of its last path component, so a file keeps its key whatever
// folder it is packed under; FLAG_FIX_KEY further ties the key to where and how large the file is.
std::uint32_t _file_key(std::string_view name, const BlockEntry& block) {
    std::string path(name);
    for (char& c : path)
        if (c == '/') c = '\\';
    const std::size_t cut = path.rfind('\\');
    const std::string last = cut == std::string::npos ? path : path.substr(cut + 1);
    std::uint32_t key = mpq::hash_string(last, mpq::HASH_FILE_KEY);
    if (block.flags & mpq::FLAG_FIX_KEY) key = (key + block.file_position) ^ block.file_size;
    return key;
}

std::string _cut_short(std::string_view name, std::size_t got, std::uint64_t wanted) {
    return std::string(name) + " is cut short: " + std::to_string(got) + " of " + std::to_string(wanted) +
           " bytes";
}

std::string _read_enciphered(mpq::Archive& archive, std::string_view name, const BlockEntry& block) {
    const std::uint32_t key = _file_key(name, block);
    std::string stored = archive.read_stored(block.file_position, block.stored_size);
    if (stored.size() < block.stored_size)
        throw ArchiveError(_cut_short(name, stored.size(), block.stored_size));
    return mpq::unpack(stored, block, archive.sector_size, key, name);
}

bool _is_line_break(unsigned char c) {
    return c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E ||
           c == 0x85;
}

bool _is_space(unsigned char c) {
    return c == '\t' || c == '\n' || c == 0x0B || c == 0x0C || c == '\r' || (c >= 0x1C && c <= 0x1F) ||
           c == ' ' || c == 0x85 || c == 0xA0;
}

}  // namespace

mpq::Archive open_archive(const std::filesystem::path& path) {
    const std::string name = _archive_name(path);
    const Head head = _guarded(name, [&] { return _read_head(path); });
    if (head.bytes.size() < mpq::HEADER_SIZE || head.bytes.compare(0, 4, "MPQ\x1A") != 0)
        throw ArchiveError(name + ": not an MPQ archive (no MPQ header at offset 0)");
    const std::vector<std::string> problems = _header_problems(mpq::parse_header(head.bytes), head.file_size);
    if (!problems.empty()) {
        std::string joined;
        for (const std::string& p : problems) joined += (joined.empty() ? "" : "; ") + p;
        throw ArchiveError(name + ": truncated or damaged: " + joined);
    }
    return _guarded(name, [&] { return mpq::Archive(path); });
}

NameHashes name_hashes(std::string_view name) {
    return {mpq::hash_string(name, mpq::HASH_TABLE_OFFSET), mpq::hash_string(name, mpq::HASH_NAME_A),
            mpq::hash_string(name, mpq::HASH_NAME_B)};
}

std::optional<std::uint32_t> find(const mpq::Archive& archive, const NameHashes& hashes) {
    const std::size_t n = archive.hash.size();
    if (n == 0) return std::nullopt;
    const std::size_t mask = n - 1;  // the table size is a power of two once open_archive has passed it
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t slot = ((hashes.offset & mask) + i) % n;
        const mpq::HashEntry& e = archive.hash[slot];
        if (e.block_index == mpq::NO_BLOCK) return std::nullopt;
        if (e.hash_a == hashes.a && e.hash_b == hashes.b && e.block_index < archive.block.size() &&
            (archive.block[e.block_index].flags & mpq::FLAG_EXISTS))
            return static_cast<std::uint32_t>(slot);
    }
    return std::nullopt;
}

std::size_t unlisted(const std::filesystem::path& path, const std::vector<std::string>& names) {
    mpq::Archive archive = open_archive(path);
    std::unordered_set<std::uint32_t> reached;
    auto probe = [&](std::string_view name) {
        NameHashes hashes;
        try {
            hashes = name_hashes(name);
        } catch (const std::invalid_argument&) {
            return;  // a name the format cannot hash cannot be in any archive
        }
        if (auto slot = find(archive, hashes)) reached.insert(*slot);
    };
    for (const std::string& name : names) probe(name);
    for (std::string_view name : SPECIAL_NAMES) probe(name);
    std::size_t live = 0;
    for (const mpq::HashEntry& e : archive.hash)
        if (e.block_index < archive.block.size() && (archive.block[e.block_index].flags & mpq::FLAG_EXISTS))
            ++live;
    archive.close();
    return live - reached.size();
}

std::optional<std::string> read_member(mpq::Archive& archive, std::string_view name) {
    const std::optional<BlockEntry> block = archive.entry(name);
    if (!block || !(block->flags & mpq::FLAG_EXISTS)) return std::nullopt;
    std::optional<std::string> content;
    if (block->flags & mpq::FLAG_ENCRYPTED)
        content = _read_enciphered(archive, name, *block);
    else
        content = archive.read(name);
    if (!content) content.emplace();  // the plain reader answers nothing for an empty file
    if (content->size() != block->file_size)
        throw ArchiveError(_cut_short(name, content->size(), block->file_size));
    return content;
}

void read_members(
    const std::filesystem::path& path, const std::vector<std::string>& names,
    const std::function<void(const std::string& name, std::optional<std::string> content)>& take) {
    const std::string archive_name = _archive_name(path);
    mpq::Archive archive = open_archive(path);
    for (const std::string& name : names) {
        std::optional<std::string> content =
            _guarded(archive_name, [&] { return read_member(archive, name); });
        take(name, std::move(content));
    }
}

std::optional<std::vector<std::string>> read_listfile(const std::filesystem::path& path) {
    const std::string archive_name = _archive_name(path);
    constexpr std::string_view LISTFILE = "(listfile)";
    std::optional<BlockEntry> block;
    const std::optional<std::string> content = _guarded(archive_name, [&]() -> std::optional<std::string> {
        // The archive is closed before we answer, whatever happens: Windows cannot move or delete an
        // archive that is held open.
        mpq::Archive archive = open_archive(path);
        block = archive.entry(LISTFILE);
        if (!block || !(block->flags & mpq::FLAG_EXISTS)) return std::nullopt;
        if (block->flags & mpq::FLAG_ENCRYPTED) return _read_enciphered(archive, LISTFILE, *block);
        return archive.read(LISTFILE);
    });
    if (!content) return std::nullopt;
    // A short listfile is refused, not used: the names after the cut would go unseen.
    if (content->size() != block->file_size)
        throw ArchiveError(archive_name + ": " + _cut_short(LISTFILE, content->size(), block->file_size));
    return parse_listfile(*content);
}

std::vector<std::string> parse_listfile(std::string_view content) {
    std::vector<std::string> names;
    std::size_t start = 0;
    for (std::size_t at = 0; at <= content.size(); ++at) {
        if (at < content.size() && !_is_line_break(static_cast<unsigned char>(content[at]))) continue;
        std::size_t begin = start, end = at;
        while (begin < end && _is_space(static_cast<unsigned char>(content[begin]))) ++begin;
        while (end > begin && _is_space(static_cast<unsigned char>(content[end - 1]))) --end;
        if (end > begin) names.emplace_back(content.substr(begin, end - begin));
        start = at + 1;
    }
    return names;
}

}  // namespace vtl::core::archive
