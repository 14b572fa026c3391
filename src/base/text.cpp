/*
 * Lower-cases text, trims white space, groups decimal digits and converts between bytes and
 * hexadecimal. The functions that must understand UTF-8 walk their input one character at a time
 * with decode_utf8 and step a single byte where it fails, so malformed input is kept and the walk
 * still reaches the end. Letter mapping is split in two: _lower handles one code point to one code
 * point, and lower_name adds the single case that grows into two.
 */
#include "base/text.h"

#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/utf8.h"

namespace vtl {
namespace {

bool _in(std::uint32_t code, std::uint32_t first, std::uint32_t last) {
    return code >= first && code <= last;
}

// The simple lower-case mapping for the scripts addon names are written in.
std::uint32_t _lower(std::uint32_t c) {
    // 0xD7 is the multiplication sign, which sits among the Latin-1 capitals but has no lower
    // case.
    if (_in(c, 'A', 'Z') || (_in(c, 0xC0, 0xDE) && c != 0xD7)) return c + 32;
    if (c == 0x178) return 0xFF;
    // In these blocks each even code is the capital of the odd one after it: 0x100 becomes 0x101,
    // and 0x101 stays. 0x130 and 0x131 are left out because they are not such a pair.
    if (_in(c, 0x100, 0x12F) || _in(c, 0x132, 0x137) || _in(c, 0x14A, 0x177) || _in(c, 0x182, 0x185) ||
        _in(c, 0x1A0, 0x1A5) || _in(c, 0x1DE, 0x1EF) || _in(c, 0x1F8, 0x21F) || _in(c, 0x222, 0x233) ||
        _in(c, 0x246, 0x24F) || _in(c, 0x370, 0x373) || _in(c, 0x3D8, 0x3EF) || _in(c, 0x460, 0x481) ||
        _in(c, 0x48A, 0x4BF) || _in(c, 0x4D0, 0x52F) || _in(c, 0x1E00, 0x1E95) || _in(c, 0x1EA0, 0x1EFF))
        return c % 2 == 0 ? c + 1 : c;
    // Here the parity is reversed and the capitals are odd: 0x139 becomes 0x13A.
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

// The length of the character at `pos`, and whether it is white space. A byte that does not start a
// well-formed sequence is one character that is not white space.
std::size_t _char_at(std::string_view s, std::size_t pos, bool& space) {
    const std::optional<CodePoint> c = decode_utf8(s.substr(pos));
    space = c && is_white_space(c->value);
    // Never 0, so the loop in trim_white_space always advances.
    return c ? c->length : 1;
}

}  // namespace

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

std::string lower_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) {
        const auto c = decode_utf8(name.substr(at));
        if (!c) {
            out += name[at++];
            continue;
        }
        // Handled before _lower, which can return only one code point. The result takes three
        // bytes instead of two, so the text may outgrow the reserved size.
        if (c->value == 0x130) {
            out += "i\xCC\x87";  // Capital I with dot above lower-cases to i and a combining dot.
        } else {
            append_utf8(out, static_cast<char32_t>(_lower(static_cast<std::uint32_t>(c->value))));
        }
        at += c->length;
    }
    return out;
}

bool is_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) noexcept {
    // begin equal to text.size() means that no other character than white space has been seen yet.
    std::size_t begin = text.size(), end = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        bool space = false;
        const std::size_t at = pos;
        pos += _char_at(text, pos, space);
        if (space) continue;
        if (begin == text.size()) begin = at;
        // Moves past every visible character, so inner blanks stay: "  a b " gives begin 2 and end
        // 5, hence "a b".
        end = pos;
    }
    if (begin == text.size()) return {};
    return text.substr(begin, end - begin);
}

std::string group_thousands(std::uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes where a multiple of three digits remains: in 12345 that is at i = 2. The
        // test i > 0 keeps 123456 from starting with one.
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

std::string hex_of(std::string_view bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // A plain char may be negative, which would index outside DIGITS.
        const auto b = static_cast<unsigned char>(c);
        out.push_back(DIGITS[b >> 4]);
        out.push_back(DIGITS[b & 15]);
    }
    return out;
}

std::optional<std::string> bytes_of_hex(std::string_view text) {
    // Also keeps text[i + 1] in range below; empty text passes and gives empty bytes.
    if (text.size() % 2) return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]);
        const int low = digit(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return bytes;
}

}  // namespace vtl
