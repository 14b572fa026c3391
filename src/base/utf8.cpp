/*
 * Decodes and encodes UTF-8 and converts whole strings between raw bytes, valid UTF-8, Latin-1 and
 * a text form that carries invalid bytes as surrogate code points. _decode does the checking for
 * both public decoders, which differ only in whether surrogates are accepted. The strict one finds
 * the invalid places, for which _copy_valid asks its caller for a replacement; the lenient one
 * lets bytes_from_text read back what text_from_bytes wrote.
 */
#include "base/utf8.h"

namespace vtl {
namespace {

constexpr char32_t SURROGATE_FIRST = 0xD800;
constexpr char32_t SURROGATE_LAST = 0xDFFF;
// Carried bytes are 0x80 to 0xFF, so they land on U+DC80 to U+DCFF, which strict UTF-8 never
// yields; they cannot be confused with real characters.
constexpr char32_t ESCAPE_BASE = 0xDC00;  // A carried byte b is the code point ESCAPE_BASE + b.

bool _continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Reads only the character at the start and ignores what follows. Empty, cut-off and malformed
// input all give the same absent result.
std::optional<CodePoint> _decode(std::string_view text, bool allow_surrogates) {
    if (text.empty()) return std::nullopt;
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) return CodePoint{lead, 1};
    std::size_t length = 0;
    char32_t value = 0;
    char32_t least = 0;  // The smallest value this length may carry; below it the form is overlong.
    // The masks look only at the length bits, so leads such as 0xC0 or 0xF5 pass here and are
    // refused by the range check on the finished value.
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, least = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!_continuation(c)) return std::nullopt;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 through 0x82 to 0x20AC.
        value = (value << 6) | (c & 0x3F);
    }
    if (value < least || value > 0x10FFFF) return std::nullopt;
    if (!allow_surrogates && value >= SURROGATE_FIRST && value <= SURROGATE_LAST) return std::nullopt;
    return CodePoint{value, length};
}

// How many bytes at the start of `bytes` (which hold no valid sequence there) could begin a valid
// sequence: the part replaced by one U+FFFD. Second bytes are limited as UTF-8 limits them, so an
// overlong or surrogate start is not taken as one.
std::size_t _invalid_length(std::string_view bytes) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // The range of the second byte.
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
    else
        return 1;
    std::size_t taken = 1;
    while (taken < length && taken < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[taken]);
        if (taken == 1 ? (c < low || c > high) : !_continuation(c)) break;
        ++taken;
    }
    return taken;
}

// Copies the valid UTF-8 of `bytes`; at each invalid place `stand_in(out, rest)` appends what stands
// for it and answers how many bytes that covers.
template <class StandIn>
std::string _copy_valid(std::string_view bytes, StandIn stand_in) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const auto cp = decode_utf8(bytes);
        // stand_in must cover at least one byte and no more than remain, or the loop would not end
        // or would run past the input.
        const std::size_t length = cp ? cp->length : stand_in(out, bytes);
        if (cp) out.append(bytes.substr(0, length));
        bytes.remove_prefix(length);
    }
    return out;
}

}  // namespace

std::optional<CodePoint> decode_utf8(std::string_view text) { return _decode(text, false); }

std::optional<CodePoint> decode_text(std::string_view text) { return _decode(text, true); }

// Expects a value of at most 0x10FFFF. Surrogates are written in the three-byte form like their
// neighbours, which text_from_bytes depends on. For example, 0xE9 becomes C3 A9.
void append_utf8(std::string& out, char32_t value) {
    if (value < 0x80) {
        out += static_cast<char>(value);
    } else if (value < 0x800) {
        out += static_cast<char>(0xC0 | (value >> 6));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
        out += static_cast<char>(0xE0 | (value >> 12));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (value >> 18));
        out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    }
}

bool is_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const auto cp = decode_utf8(bytes);
        if (!cp) return false;
        bytes.remove_prefix(cp->length);
    }
    return true;
}

std::string utf8_replacing(std::string_view bytes) {
    return _copy_valid(bytes, [](std::string& out, std::string_view rest) {
        append_utf8(out, 0xFFFD);
        return _invalid_length(rest);
    });
}

std::string text_from_bytes(std::string_view bytes) {
    return _copy_valid(bytes, [](std::string& out, std::string_view rest) {
        // Only bytes from 0x80 up arrive here, since ASCII always decodes: 0xFF becomes U+DCFF,
        // written ED B3 BF. Bytes that already spell a surrogate fail the strict decoder and are
        // carried one by one, so bytes_from_text restores them exactly.
        append_utf8(out, ESCAPE_BASE + static_cast<unsigned char>(rest[0]));
        return std::size_t{1};
    });
}

std::string bytes_from_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        // The strict decoder would refuse the carried code points, so the lenient one is needed.
        const auto cp = decode_text(text);
        if (cp && cp->value >= ESCAPE_BASE + 0x80 && cp->value <= ESCAPE_BASE + 0xFF) {
            out += static_cast<char>(cp->value - ESCAPE_BASE);
            text.remove_prefix(cp->length);
        } else {
            // Everything else is copied as it stands, including other surrogates and single bytes
            // that do not decode.
            const std::size_t length = cp ? cp->length : 1;
            out.append(text.substr(0, length));
            text.remove_prefix(length);
        }
    }
    return out;
}

std::string utf8_from_latin1(std::string_view latin1) {
    std::string out;
    out.reserve(latin1.size());
    // A Latin-1 byte equals its code point; the unsigned cast keeps 0xE9 from turning into a huge
    // value through a negative char.
    for (char ch : latin1) append_utf8(out, static_cast<unsigned char>(ch));
    return out;
}

std::optional<std::string> latin1_from_utf8(std::string_view utf8) {
    std::string out;
    while (!utf8.empty()) {
        const std::optional<CodePoint> cp = decode_utf8(utf8);
        // One character above U+00FF or one invalid byte makes the whole result absent; no partial
        // text is returned.
        if (!cp || cp->value > 0xFF) return std::nullopt;
        out.push_back(static_cast<char>(static_cast<unsigned char>(cp->value)));
        utf8.remove_prefix(cp->length);
    }
    return out;
}

}  // namespace vtl
