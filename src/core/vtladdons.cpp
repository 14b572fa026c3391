/*
 * Picks the first-party addon folders out of a list of archive paths. our_addons() sends each path
 * through addon_of() to get its folder name, keeps the names is_vantorel_addon() accepts, and
 * merges spellings under their lower_name() form. addons_in_archive() feeds it the names from an
 * archive's listfile. Every comparison here rests on lower_name(), so a change to its mapping
 * alters both which folders match and which count as duplicates.
 */
#include "core/vtladdons.h"

#include <algorithm>
#include <cstdint>
#include <map>

#include "core/archives.h"
#include "core/utf8.h"

namespace vtl::core {
namespace {

bool _in(std::uint32_t code, std::uint32_t first, std::uint32_t last) {
    return code >= first && code <= last;
}

// The simple lower-case mapping for the scripts addon names are written in.
std::uint32_t _lower(std::uint32_t c) {
    // 0xD7 is the multiplication sign, which sits among the capitals and has no lower case.
    if (_in(c, 'A', 'Z') || (_in(c, 0xC0, 0xDE) && c != 0xD7)) return c + 32;
    if (c == 0x178) return 0xFF;
    // In these ranges a capital has an even code and its small letter follows it: 0x100 becomes
    // 0x101, and 0x101 stays.
    if (_in(c, 0x100, 0x12F) || _in(c, 0x132, 0x137) || _in(c, 0x14A, 0x177) || _in(c, 0x182, 0x185) ||
        _in(c, 0x1A0, 0x1A5) || _in(c, 0x1DE, 0x1EF) || _in(c, 0x1F8, 0x21F) || _in(c, 0x222, 0x233) ||
        _in(c, 0x246, 0x24F) || _in(c, 0x370, 0x373) || _in(c, 0x3D8, 0x3EF) || _in(c, 0x460, 0x481) ||
        _in(c, 0x48A, 0x4BF) || _in(c, 0x4D0, 0x52F) || _in(c, 0x1E00, 0x1E95) || _in(c, 0x1EA0, 0x1EFF))
        return c % 2 == 0 ? c + 1 : c;
    // Here the pairs start on odd codes instead: 0x139 becomes 0x13A. Putting a range in the wrong
    // group would turn small letters into the next pair's capital.
    if (_in(c, 0x139, 0x148) || _in(c, 0x179, 0x17E) || _in(c, 0x1CD, 0x1DC) || _in(c, 0x4C1, 0x4CE))
        return c % 2 == 1 ? c + 1 : c;
    if (c == 0x386) return 0x3AC;
    if (_in(c, 0x388, 0x38A)) return c + 37;
    if (c == 0x38C) return 0x3CC;
    if (_in(c, 0x38E, 0x38F)) return c + 63;
    if (_in(c, 0x391, 0x3AB) && c != 0x3A2) return c + 32;
    if (_in(c, 0x400, 0x40F)) return c + 80;
    if (_in(c, 0x410, 0x42F)) return c + 32;
    if (c == 0x4C0) return 0x4CF;
    if (_in(c, 0x531, 0x556)) return c + 48;
    if (c == 0x1E9E) return 0xDF;
    if (c == 0x2126) return 0x3C9;
    if (c == 0x212A) return 'k';
    if (c == 0x212B) return 0xE5;
    if (_in(c, 0x2160, 0x216F)) return c + 16;
    if (_in(c, 0x24B6, 0x24CF)) return c + 26;
    if (_in(c, 0xFF21, 0xFF3A)) return c + 32;
    return c;
}

// A name made only of "!" yields empty text; "!!Foo" yields "Foo".
std::string_view _without_bangs(std::string_view name) {
    const std::size_t first = name.find_first_not_of('!');
    return first == std::string_view::npos ? std::string_view() : name.substr(first);
}

}  // namespace

std::string lower_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) {
        const auto c = decode_utf8(name.substr(at));
        if (!c) {
            // A byte that does not decode is copied as it is, so names that differ only in such
            // bytes keep different keys.
            out += name[at++];
            continue;
        }
        // Handled outside _lower() because that returns a single code point and this mapping needs
        // two.
        if (c->value == 0x130) {
            out += "i\xCC\x87";  // Capital I with dot above lower-cases to i and a combining dot.
        } else {
            append_utf8(out, static_cast<char32_t>(_lower(static_cast<std::uint32_t>(c->value))));
        }
        at += c->length;
    }
    return out;
}

// The prefix is compared with text already lowered, so PREFIX itself must contain no capitals or
// nothing would match.
bool is_vantorel_addon(std::string_view folder) {
    // Only bare folder names are judged: a path could climb with ".." out of a first-party folder.
    if (folder.find_first_of("/\\") != std::string_view::npos) return false;
    // Leading "!" only makes an addon load earlier; it says nothing about who made it.
    return lower_name(_without_bangs(folder)).starts_with(PREFIX);
}

// Needs something after the folder name: "Interface\AddOns\Foo\Foo.toc" gives "Foo", while
// "Interface\AddOns\Foo" has three segments and gives no value. Both slash kinds separate, and the
// folder keeps its original spelling.
std::optional<std::string> addon_of(std::string_view archive_path) {
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    for (std::size_t cut; (cut = archive_path.find_first_of("/\\", start)) != std::string_view::npos;
         start = cut + 1)
        segments.push_back(archive_path.substr(start, cut - start));
    segments.push_back(archive_path.substr(start));
    if (segments.size() < 4 || lower_name(segments[0]) != "interface" ||
        lower_name(segments[1]) != "addons" || segments[2].empty())
        return std::nullopt;
    return std::string(segments[2]);
}

std::vector<std::string> our_addons(const std::vector<std::string>& archive_paths) {
    // The client treats folder names alike but for letter case as one addon: the first spelling wins.
    std::map<std::string, std::string> by_lower;
    for (const std::string& path : archive_paths) {
        auto folder = addon_of(path);
        // std::move is only a cast here: lower_name() reads the text before try_emplace() can take
        // it.
        if (folder && is_vantorel_addon(*folder))
            by_lower.try_emplace(lower_name(*folder), std::move(*folder));
    }
    std::vector<std::string> out;
    // The map iterates by lowered name, so the result is sorted that way whatever the order of the
    // paths.
    for (auto& [lower, spelling] : by_lower) out.push_back(std::move(spelling));
    return out;
}

std::vector<std::string> addons_in_archive(const std::filesystem::path& archive) {
    const auto names = read_listfile(archive);
    // No names from read_listfile() gives the same empty list as an archive without first-party
    // addons; a caller that must tell them apart has to read the listfile itself.
    return names ? our_addons(*names) : std::vector<std::string>{};
}

}  // namespace vtl::core
