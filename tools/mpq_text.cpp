/*
 * Converts archive names between Latin-1 and UTF-8 by bit arithmetic alone, since a Latin-1 byte
 * equals its Unicode code point. Only the direction from UTF-8 can fail; each byte has a UTF-8
 * form. The printable form escapes first, while a character is still one byte, and encodes
 * afterwards.
 */
#include "tools/mpq_text.h"

namespace vtl::tools {

std::optional<std::string> latin1_from_utf8(std::string_view utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        // Latin-1 above 0x7F is exactly the two-byte sequences C2 80 to C3 BF.
        if ((c != 0xC2 && c != 0xC3) || i + 1 >= utf8.size()) return std::nullopt;
        const auto next = static_cast<unsigned char>(utf8[i + 1]);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        // The lead byte's low two bits become the top two of the result: C3 A9 gives (3 << 6) |
        // 0x29 = 0xE9.
        out.push_back(static_cast<char>(((c & 0x03) << 6) | (next & 0x3F)));
        ++i;
    }
    return out;
}

std::string utf8_from_latin1(std::string_view latin1) {
    std::string out;
    for (char ch : latin1) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out.push_back(ch);
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::string printable_from_latin1(std::string_view latin1) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string safe;
    for (char ch : latin1) {
        const auto c = static_cast<unsigned char>(ch);
        // Testing after encoding would hit continuation bytes of ordinary letters: 0xE9 becomes C3
        // A9, but 0xC9 becomes C3 89.
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
            safe += "\\x";
            safe += HEX[c >> 4];
            safe += HEX[c & 0xF];
        } else {
            safe += ch;
        }
    }
    return utf8_from_latin1(safe);
}

}  // namespace vtl::tools
