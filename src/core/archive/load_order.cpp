/*
 * Turns folder listings into the client's archive ranking, with every list running from lowest to
 * highest rank. Names are matched in folded form, but results carry the spelling found on disk.
 * The order is put together in layers: base archives, then the two fixed patch names, then the
 * wildcard patches in sort-key order, then the alternate archive. Relative paths are the working
 * form and become full paths only in the last step. Nothing is cached, so each query lists the
 * folders again, and a listing error passes through to the caller.
 */
#include "core/archive/load_order.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/text.h"
#include "platform/fs.h"

namespace vtl::core::archive {

namespace fs = std::filesystem;

namespace {

// The client's fixed table of base archives, as far as a normal install fills it, in table order.
// "{loc}" stands for the locale; a row with a folder part lies in the locale folder.
constexpr std::array<std::string_view, 10> BASE_TABLE = {
    "expansion.MPQ",
    "lichking.MPQ",
    "common.MPQ",
    "common-2.MPQ",
    "{loc}/locale-{loc}.MPQ",
    "{loc}/speech-{loc}.MPQ",
    "{loc}/expansion-locale-{loc}.MPQ",
    "{loc}/lichking-locale-{loc}.MPQ",
    "{loc}/expansion-speech-{loc}.MPQ",
    "{loc}/lichking-speech-{loc}.MPQ",
};

// These errors mean that nothing usable lies at the path, so it counts as empty. Others, such as a
// denied permission, must not pass for an empty folder.
bool _absent(const std::error_code& ec) {
    return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory ||
           ec == std::errc::too_many_symbolic_link_levels;
}

}  // namespace

std::vector<DirEntry> detail::entries(const fs::path& dir) {
    std::error_code ec;
    const fs::file_status status = fs::status(dir, ec);
    if (ec && !_absent(ec)) throw fs::filesystem_error("cannot list the folder", dir, ec);
    if (ec || !fs::is_directory(status)) return {};

    std::vector<DirEntry> entries;
    fs::directory_iterator it(dir, ec);
    if (ec) {
        // The folder can vanish between the status check and this open, so absence is tested a
        // second time.
        if (_absent(ec)) return {};
        throw fs::filesystem_error("cannot list the folder", dir, ec);
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) throw fs::filesystem_error("cannot list the folder", dir, ec);
        // Links are followed; a dangling link, a loop or an entry we may not look at is neither.
        std::error_code type_ec;
        // The separate error code keeps one unreadable entry from ending the listing; such an
        // entry is still listed, with both flags false.
        const fs::file_status type = it->status(type_ec);
        entries.push_back({utf8_of(it->path().filename()), !type_ec && fs::is_regular_file(type),
                           !type_ec && fs::is_directory(type)});
    }
    // A failed increment turns the iterator into the end iterator and so leaves the loop. Without
    // this check a listing cut short would pass for a complete one.
    if (ec) throw fs::filesystem_error("cannot list the folder", dir, ec);
    // files() and locale_dir() let the last of several names that fold alike win, so their answers
    // rest on this order.
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return entries;
}

namespace {

// A locale that would lead out of the data folder names no locale folder.
bool _plain_component(std::string_view name) {
    // The length 3 is given because the set contains a NUL byte, at which a plain conversion of
    // the literal would stop.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// The search resumes behind the inserted text, so a replacement that itself contains `from` is not
// expanded again. `from` must not be empty, since an empty text is found at every position.
std::string _replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The plain files of the locale folder, with the folder's name on disk.
std::pair<std::string, std::map<std::string, std::string>> _locale_files(const fs::path& data_dir,
                                                                         std::string_view locale) {
    std::string dir = detail::locale_dir(data_dir, locale);
    // locale_dir() hands back the locale unchanged when no entry matches, so a value such as ".."
    // arrives here and yields no files.
    if (!_plain_component(dir)) return {std::move(dir), {}};
    auto files = detail::files(data_dir / path_from_utf8(dir));
    return {std::move(dir), std::move(files)};
}

// The relative paths of the pass-1 archives, lowest rank first: patch-{locale}.MPQ, then patch.MPQ.
std::vector<std::string> _fixed(const fs::path& data_dir, std::string_view locale) {
    std::vector<std::string> out;
    const auto [loc, loc_files] = _locale_files(data_dir, locale);
    if (auto it = loc_files.find(ascii_lower("patch-" + std::string(locale) + ".MPQ")); it != loc_files.end())
        out.push_back(loc + "/" + it->second);
    const auto data_files = detail::files(data_dir);
    if (auto it = data_files.find("patch.mpq"); it != data_files.end()) out.push_back(it->second);
    return out;
}

// The relative paths of the base archives that exist, lowest rank first (the table walked backwards).
std::vector<std::string> _base(const fs::path& data_dir, std::string_view locale) {
    const auto data_files = detail::files(data_dir);
    const auto [loc, loc_files] = _locale_files(data_dir, locale);
    std::vector<std::string> out;
    // The last row of the table is pushed first, which leaves expansion.MPQ as the highest-ranked
    // base archive.
    for (auto row = BASE_TABLE.rbegin(); row != BASE_TABLE.rend(); ++row) {
        const std::string name = _replace_all(std::string(*row), "{loc}", locale);
        const std::size_t slash = name.find('/');
        if (slash == std::string::npos) {
            // A row with a folder part is looked up by the part behind the slash:
            // "enUS/locale-enUS.MPQ" becomes the key "locale-enus.mpq" in the locale folder's
            // files.
            if (auto it = data_files.find(ascii_lower(name)); it != data_files.end())
                out.push_back(it->second);
        } else if (auto it = loc_files.find(ascii_lower(name.substr(slash + 1))); it != loc_files.end()) {
            out.push_back(loc + "/" + it->second);
        }
    }
    return out;
}

std::optional<std::string> _alternate(const fs::path& data_dir) {
    const auto data_files = detail::files(data_dir);
    if (auto it = data_files.find("alternate.mpq"); it != data_files.end()) return it->second;
    return std::nullopt;
}

std::string_view _last_component(std::string_view path) {
    const std::size_t cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// Joins one component at a time, so "enUS/patch-enUS.MPQ" adds "enUS" and then the file name, each
// converted from UTF-8 separately.
fs::path _full(const fs::path& data_dir, std::string_view relative) {
    fs::path full = data_dir;
    std::size_t start = 0;
    for (std::size_t cut; (cut = relative.find('/', start)) != std::string_view::npos; start = cut + 1)
        full /= path_from_utf8(relative.substr(start, cut - start));
    return full / path_from_utf8(relative.substr(start));
}

}  // namespace

std::string sort_key(std::string_view relative) {
    // "enUS/patch-enUS-2.MPQ" becomes "data\enus\patch-enus-2.mpq". Keys are compared as text, not
    // as numbers, so patch-10.MPQ ranks below patch-2.MPQ.
    return ascii_lower(_replace_all("Data\\" + std::string(relative), "/", "\\"));
}

bool detail::glob(std::string_view name, std::string_view pattern) {
    // Greedy matching with one back-track point, enough for patterns of literal runs and "*".
    std::size_t n = 0, p = 0, star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() && pattern[p] == name[n]) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            // On a mismatch the last "*" takes one more byte and matching restarts behind it. For
            // "patch-*.mpq" and "patch-a.mpq.mpq" the run grows from nothing to "a" and finally to
            // "a.mpq".
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The name is used up here, so the match holds only if nothing but "*" was left of the
    // pattern; "patch-" fails because ".mpq" remains.
    return p == pattern.size();
}

std::map<std::string, std::string> detail::files(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const DirEntry& entry : detail::entries(dir))
        if (entry.is_file)
            files[ascii_lower(entry.name)] = entry.name;  // Sorted, so the greatest spelling stays.
    return files;
}

std::string detail::locale_dir(const fs::path& data_dir, std::string_view locale) {
    const std::string want = ascii_lower(locale);
    std::string found(locale);
    // There is no early exit, so "enUS" wins over "ENUS", as lower-case letters are the greater
    // bytes. A plain file of that name matches too and later lists as empty.
    for (const DirEntry& entry : detail::entries(data_dir))
        if (ascii_lower(entry.name) == want) found = entry.name;
    return found;
}

std::vector<std::pair<std::string, std::string>> detail::wildcard(const fs::path& data_dir,
                                                                  std::string_view locale) {
    std::vector<std::pair<std::string, std::string>> matches;
    // The "*" may stand for nothing, so "patch-.mpq" matches, while "patch.mpq" lacks the dash and
    // stays with _fixed().
    for (const auto& [folded, name] : detail::files(data_dir))
        if (detail::glob(folded, "patch-*.mpq")) matches.emplace_back(sort_key(name), name);
    const auto [loc, loc_files] = _locale_files(data_dir, locale);
    const std::string pattern = ascii_lower("patch-" + std::string(locale) + "-*.mpq");
    for (const auto& [folded, name] : loc_files) {
        if (!detail::glob(folded, pattern)) continue;
        const std::string relative = loc + "/" + name;
        matches.emplace_back(sort_key(relative), relative);
    }
    // std::string compares through char_traits<char>, that is as unsigned bytes, as the client does.
    std::sort(matches.begin(), matches.end());
    // Both folders are ranked in one sequence. For enUS the locale patches come first, because
    // "data\e" sorts before "data\p".
    return matches;
}

std::vector<std::string> patch_archives(const fs::path& data_dir, std::string_view locale) {
    std::vector<std::string> out = _fixed(data_dir, locale);
    for (auto& [key, relative] : detail::wildcard(data_dir, locale)) out.push_back(std::move(relative));
    return out;
}

std::vector<std::string> client_order_relative(const fs::path& data_dir, std::string_view locale) {
    std::vector<std::string> out = _base(data_dir, locale);
    for (std::string& relative : patch_archives(data_dir, locale)) out.push_back(std::move(relative));
    if (auto alternate = _alternate(data_dir)) out.push_back(std::move(*alternate));
    return out;
}

std::vector<fs::path> client_order(const fs::path& data_dir, std::string_view locale) {
    std::vector<fs::path> out;
    for (const std::string& relative : client_order_relative(data_dir, locale))
        out.push_back(_full(data_dir, relative));
    return out;
}

std::size_t slots_used(const fs::path& data_dir, std::string_view locale) {
    // The fixed table counts in full whichever base archives exist. Three patches and an alternate
    // archive give 3 + 28 + 1 = 32; without an alternate, 28 patches reach SLOT_GUARD.
    return patch_archives(data_dir, locale).size() + FIXED_TABLE_SLOTS + (_alternate(data_dir) ? 1 : 0);
}

std::optional<BandName> band_of(std::string_view name_or_path) {
    // The match holds iterators into this string, so it needs a named copy that lives as long as
    // the match.
    const std::string name(_last_component(name_or_path));
    std::smatch match;
    if (!std::regex_match(name, match, BAND_RE)) return std::nullopt;
    // "patch-w07.mpq" gives the letter W and the digits "07". The letter is raised by arithmetic,
    // which does not depend on the global locale.
    const char letter = match.str(1)[0];
    return BandName{letter >= 'a' ? static_cast<char>(letter - 'a' + 'A') : letter, match.str(2)};
}

bool is_ours(std::string_view name_or_path) {
    // Z is not a band letter, so the final archive needs its own test.
    return ascii_lower(_last_component(name_or_path)) == ascii_lower(FINAL) ||
           band_of(name_or_path).has_value();
}

std::vector<fs::path> ours(const fs::path& data_dir, std::string_view locale) {
    std::vector<fs::path> out;
    // Filtering the client's order keeps the ranks and leaves out archives the client would not
    // open, such as a patch-W1.MPQ inside the enUS folder.
    for (const std::string& relative : client_order_relative(data_dir, locale))
        if (is_ours(relative)) out.push_back(_full(data_dir, relative));
    return out;
}

}  // namespace vtl::core::archive
