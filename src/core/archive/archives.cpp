#include "core/archive/archives.h"

#include <unordered_set>

#include "base/text.h"
#include "base/utf8.h"
#include "mpq/format.h"

namespace vtl::core::archive {

namespace {

std::string _archive_name(const std::filesystem::path& path) { return utf8_of(path.filename()); }

// 1234567 -> "1,234,567".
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
    } catch (const std::system_error& e) {
        // The file system's reason as a clause ("...: permission denied"), never its kind.
        throw ArchiveError(archive + ": " + reason_of(e));
    } catch (const std::exception& e) {
        throw ArchiveError(archive + ": " + std::string(kind_of(e)) + ": " + e.what());
    }
}

// The reader's header faults in the player's words.
std::string header_text(const mpq::HeaderFaults& f) {
    if (f.not_an_archive) return "not an MPQ archive (no MPQ header at offset 0)";
    std::vector<std::string> problems;
    if (f.size_past_end)
        problems.push_back("the header says " + group_thousands(f.archive_size) + " bytes but the file is " +
                           group_thousands(f.file_size));
    if (f.hash_table_not_power_of_two)
        problems.push_back("hash table size " + std::to_string(f.hash_table_entries) +
                           " is not a power of two");
    if (f.table_past_end) problems.push_back("its hash or block table runs past the end of the file");
    std::string joined;
    for (const std::string& p : problems) joined += (joined.empty() ? "" : "; ") + p;
    return "truncated or damaged: " + joined;
}

bool _is_line_break(unsigned char c) {
    return c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E ||
           c == 0x85;
}

// Wider than the line breaks: tab, blank, 0x1F and 0xA0 are stripped from the ends of a name but
// do not split it.
bool _is_space(unsigned char c) {
    return c == '\t' || c == '\n' || c == 0x0B || c == 0x0C || c == '\r' || (c >= 0x1C && c <= 0x1F) ||
           c == ' ' || c == 0x85 || c == 0xA0;
}

}  // namespace

mpq::Archive open_archive(const std::filesystem::path& path) {
    const std::string name = _archive_name(path);
    return _guarded(name, [&] {
        try {
            return mpq::Archive(path, mpq::Open::strict);
        } catch (const mpq::HeaderError& e) {
            // The text is given its prefix here, so the guard around this block recognises it and
            // passes it on unchanged.
            throw ArchiveError(name + ": " + header_text(e.faults()));
        } catch (const mpq::NotAFile& e) {
            throw ArchiveError(name + ": " + e.what());
        }
    });
}

NameHashes name_hashes(std::string_view name) {
    const std::optional<std::string> latin1 = latin1_from_utf8(name);
    if (!latin1) throw std::invalid_argument("the archive name " + std::string(name) + " is not Latin-1");
    return mpq::name_hashes(*latin1);
}

std::optional<std::uint32_t> find(const mpq::Archive& archive, const NameHashes& hashes) {
    return archive.slot_of(hashes);
}

std::size_t unlisted(const std::filesystem::path& path, const std::vector<std::string>& names) {
    mpq::Archive archive = open_archive(path);
    // Slots are collected, not names, because several names can reach the same slot: a duplicate,
    // or a special name that the caller's list also holds. Counting names would subtract such a
    // slot twice, and the unsigned result could wrap below zero.
    std::unordered_set<std::uint32_t> reached;
    auto probe = [&](std::string_view name) {
        NameHashes hashes;
        try {
            hashes = name_hashes(name);
        } catch (const std::invalid_argument&) {
            return;  // a name the format cannot hash cannot be in any archive
        }
        if (auto slot = archive.slot_of(hashes)) reached.insert(*slot);
    };
    for (const std::string& name : names) probe(name);
    for (std::string_view name : SPECIAL_NAMES) probe(name);
    const std::size_t live = archive.live_slots();
    archive.close();
    return live - reached.size();
}

std::optional<std::string> read_member(mpq::Archive& archive, std::string_view name) {
    const std::optional<std::string> latin1 = latin1_from_utf8(name);
    if (!latin1) return std::nullopt;
    try {
        return archive.read_file(*latin1);
    } catch (const mpq::CutShort& e) {
        throw ArchiveError(e.what());
    }
}

void read_members(
    const std::filesystem::path& path, const std::vector<std::string>& names,
    const std::function<void(const std::string& name, std::optional<std::string> content)>& take) {
    const std::string archive_name = _archive_name(path);
    mpq::Archive archive = open_archive(path);
    for (const std::string& name : names) {
        std::optional<std::string> content =
            _guarded(archive_name, [&] { return read_member(archive, name); });
        // Called outside the guard, so that an exception from `take` is not rewritten as an
        // archive failure. A member the archive lacks arrives as no value and the loop goes on.
        // The archive stays open during the call.
        take(name, std::move(content));
    }
}

std::optional<std::vector<std::string>> read_listfile(const std::filesystem::path& path) {
    const std::string archive_name = _archive_name(path);
    constexpr std::string_view LISTFILE = "(listfile)";
    const std::optional<std::string> content = _guarded(archive_name, [&]() -> std::optional<std::string> {
        // The archive is closed before we answer, whatever happens: Windows cannot move or delete an
        // archive that is held open.
        mpq::Archive archive = open_archive(path);
        // A plain listfile that stores no bytes counts as none, as the plain reader answers for it.
        const std::optional<mpq::BlockEntry> block = archive.entry(LISTFILE);
        if (block && !(block->flags & mpq::FLAG_ENCRYPTED) && block->stored_size == 0) return std::nullopt;
        // A short listfile is refused, not used: the names after the cut would go unseen.
        return read_member(archive, LISTFILE);
    });
    if (!content) return std::nullopt;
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
        // The archive stores names as Latin-1 bytes; our text is UTF-8, so the folder names on disk,
        // AddOns.txt lines and the shipped names compare alike.
        if (end > begin) names.push_back(utf8_from_latin1(content.substr(begin, end - begin)));
        start = at + 1;
    }
    return names;
}

}  // namespace vtl::core::archive
