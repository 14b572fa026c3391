// The record is a small text file: a header naming the format and the folder, one line per file and a
// closing line with the count, so a record cut short or edited by hand reads as damaged, never as a
// shorter list. A file that is not in the record is simply read again.
#include "core/delivery/verified.h"

#include <charconv>
#include <cstdint>
#include <sstream>
#include <vector>

#include "base/text.h"

namespace vtl::core::delivery {
namespace {

namespace fs = std::filesystem;

// _parse takes only this exact line, so a record with another header reads as empty and its files
// are read again.
constexpr std::string_view HEADER = "vantorel-verified 2";
constexpr std::string_view FOLDER = "folder ";
constexpr std::string_view CHUNK_SIZE = "chunk_size ";
constexpr std::string_view END = "end ";

// Loading and saving both pass the folder through here, so the folder line can be compared as
// plain text. Links are not resolved.
fs::path _normal(const fs::path& folder) { return fs::absolute(folder).lexically_normal(); }

// Takes the field before the next space and moves line past it, so calls in a row read successive
// fields. The number must fill its field: "12x", an empty field and a value too large for Number
// all fail.
template <typename Number>
bool _number(std::string_view& line, Number& out) {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return false;
    const std::string_view field = line.substr(0, space);
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), out);
    line.remove_prefix(space + 1);
    return error == std::errc() && end == field.data() + field.size();
}

bool _digest(std::string_view& line, std::string& out) {
    if (line.size() < 65 || line[64] != ' ') return false;
    out = std::string(line.substr(0, 64));
    line.remove_prefix(65);
    return true;
}

// "{sha256} {size} {modified} {changed} {device} {id_high} {id_low} {n} {chunk}... {path}": the path
// last, as it may hold spaces.
std::optional<std::pair<std::string, VerifiedFile>> _entry(std::string_view line) {
    VerifiedFile file;
    platform::FileStamp& s = file.stamp;
    std::size_t n = 0;
    // The chain reads the fields in the order save_verified writes them. A chunk takes 65
    // characters, digest and space, so n is bounded before the resize: with 130 characters left, a
    // count of 3 is refused rather than allocated.
    if (!_digest(line, file.sha256) || !_number(line, s.size) || !_number(line, s.modified) ||
        !_number(line, s.changed) || !_number(line, s.device) || !_number(line, s.id_high) ||
        !_number(line, s.id_low) || !_number(line, n) || n > line.size() / 65)
        return std::nullopt;
    file.chunks.resize(n);
    for (std::string& chunk : file.chunks)
        if (!_digest(line, chunk)) return std::nullopt;
    if (line.empty()) return std::nullopt;
    return std::pair{std::string(line), std::move(file)};
}

Verified _parse(const std::string& text, const fs::path& folder) {
    // Holds no files until the closing line has been checked, so each early return hands back a
    // record that vouches for nothing.
    Verified record{folder, CHUNK, {}};
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != HEADER) return record;
    if (!std::getline(in, line) || !line.starts_with(FOLDER) || line.substr(FOLDER.size()) != utf8_of(folder))
        return record;
    std::uint64_t chunk_size = 0;
    if (!std::getline(in, line) || !line.starts_with(CHUNK_SIZE)) return record;
    const std::string_view size_field = std::string_view(line).substr(CHUNK_SIZE.size());
    const auto [size_end, size_error] =
        std::from_chars(size_field.data(), size_field.data() + size_field.size(), chunk_size);
    if (size_error != std::errc() || size_end != size_field.data() + size_field.size() || chunk_size == 0)
        return record;
    std::map<std::string, VerifiedFile> files;
    while (std::getline(in, line)) {
        if (line.starts_with(END)) {
            std::string_view count = std::string_view(line).substr(END.size());
            std::size_t n = 0;
            const auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), n);
            // The closing line must be the last one. The getline stands at the end of the
            // condition because it overwrites line, which count still views.
            if (error == std::errc() && end == count.data() + count.size() && n == files.size() &&
                !std::getline(in, line)) {
                record.chunk_size = chunk_size;
                record.files = std::move(files);
            }
            return record;
        }
        auto entry = _entry(line);
        // A path listed twice counts as damage, like a line that cannot be read.
        if (!entry || !files.insert(std::move(*entry)).second) return record;
    }
    return record;  // No closing line: cut short.
}

}  // namespace

Verified load_verified(const fs::path& folder) {
    const fs::path normal = _normal(folder);
    try {
        return _parse(platform::read_file(normal / std::string(VERIFIED)), normal);
    } catch (...) {
        return Verified{normal, CHUNK, {}};  // Missing or unreadable: nothing is vouched for.
    }
}

void save_verified(const Verified& record) {
    const fs::path folder = _normal(record.folder);
    std::string text = std::string(HEADER) + "\n" + std::string(FOLDER) + utf8_of(folder) + "\n" +
                       std::string(CHUNK_SIZE) + std::to_string(record.chunk_size) + "\n";
    std::size_t n = 0;
    for (const auto& [path, file] : record.files) {
        // A line feed would cut the entry in two: for a path "a\nb", _entry would refuse the line
        // "b" and the whole record would be lost.
        if (path.find_first_of("\r\n") != std::string::npos) continue;  // Such a file is read again.
        const platform::FileStamp& s = file.stamp;
        text += file.sha256 + ' ' + std::to_string(s.size) + ' ' + std::to_string(s.modified) + ' ' +
                std::to_string(s.changed) + ' ' + std::to_string(s.device) + ' ' + std::to_string(s.id_high) +
                ' ' + std::to_string(s.id_low) + ' ' + std::to_string(file.chunks.size()) + ' ';
        for (const std::string& chunk : file.chunks) text += chunk + ' ';
        text += path + '\n';
        ++n;
    }
    // n counts the lines written, not record.files: with three files and one skipped the line is
    // "end 2", which matches what _parse finds.
    text += std::string(END) + std::to_string(n) + "\n";
    platform::write_atomic(folder / std::string(VERIFIED), text, ".tmp");
}

// Reads no file itself. The recorded digest is compared with the manifest's, so a manifest that
// gives the file a new digest makes this false even while the stamp on disk is unchanged.
bool vouches(const Verified& record, const FileRecord& file,
             const std::optional<platform::FileStamp>& stamp) {
    if (!stamp) return false;
    const auto it = record.files.find(file.path);
    return it != record.files.end() && it->second.sha256 == file.sha256 && it->second.stamp == *stamp &&
           stamp->size == file.size;
}

}  // namespace vtl::core::delivery
