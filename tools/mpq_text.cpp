/*
 * Walks the name one code point at a time, escaping control characters and copying other sequences
 * whole.
 */
#include "tools/mpq_text.h"

#include "base/utf8.h"

namespace vtl::tools {

std::string printable_name(std::string_view name) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string safe;
    while (!name.empty()) {
        const std::optional<CodePoint> cp = decode_text(name);
        // A byte that does not decode is taken alone, by its own value.
        const std::size_t length = cp ? cp->length : 1;
        const char32_t c = cp ? cp->value : static_cast<unsigned char>(name[0]);
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
            safe += "\\x";
            // Two digits suffice below 0xA0: 0x1B becomes \x1b.
            safe += HEX[c >> 4];
            safe += HEX[c & 0xF];
        } else {
            safe.append(name.substr(0, length));
        }
        name.remove_prefix(length);
    }
    return safe;
}

}  // namespace vtl::tools
