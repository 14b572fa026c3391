// UTF-8 decoding and encoding one character at a time, tolerant of invalid bytes. Stateless.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vtl::core {

/// One character of a UTF-8 text: its code point and its length in bytes. An invalid byte stands for
/// itself (code = the byte, length 1, valid false).
struct Utf8Char {
    std::uint32_t code;
    std::size_t length;
    bool valid;
};

/// The character that starts at byte `at` (which must lie inside `text`).
Utf8Char decode_utf8(std::string_view text, std::size_t at);

/// Appends the UTF-8 bytes of a code point.
void append_utf8(std::string& out, std::uint32_t code);

}  // namespace vtl::core
