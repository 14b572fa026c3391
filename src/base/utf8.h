// UTF-8 text, and bytes that are not UTF-8 carried inside text. Pure functions; any thread.
//
// A byte that is not part of a valid UTF-8 sequence is carried as the lone code point U+DC00 plus the
// byte's value (U+DC80 to U+DCFF). Inside our std::string text such a code point is held in the
// three-byte form that UTF-8 would give it were it allowed (ED B2 80 to ED B3 BF), which no valid UTF-8
// text contains, so the bytes of any file line come back exactly.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vtl {

/// One code point decoded at the start of `text`, with the number of bytes it took.
struct CodePoint {
    char32_t value;
    std::size_t length;
};

/// Decodes one strictly valid UTF-8 sequence at the start of `text` (no overlong forms, no
/// surrogates, nothing above U+10FFFF); absent when the first bytes are not one.
std::optional<CodePoint> decode_utf8(std::string_view text);

/// Like decode_utf8, but also takes the three-byte form of a lone surrogate (U+D800 to U+DFFF),
/// the form in which our text carries bytes that are not UTF-8.
std::optional<CodePoint> decode_text(std::string_view text);

/// Appends the UTF-8 form of `value` (a surrogate gets its three-byte form).
void append_utf8(std::string& out, char32_t value);

/// True when the whole of `bytes` is strictly valid UTF-8.
bool is_utf8(std::string_view bytes);

/// Decodes bytes as UTF-8, each invalid sequence (its longest valid-looking start, or one byte)
/// becoming the replacement character U+FFFD.
std::string utf8_replacing(std::string_view bytes);

/// The UTF-8 form of Latin-1 bytes (one character per byte; never fails).
std::string utf8_from_latin1(std::string_view latin1);

/// The Latin-1 form of UTF-8 text, or no value when it is not valid UTF-8 or holds a character
/// beyond U+00FF.
std::optional<std::string> latin1_from_utf8(std::string_view utf8);

/// Text for arbitrary bytes: valid UTF-8 stays as it is, every other byte becomes U+DC00 plus its value.
std::string text_from_bytes(std::string_view bytes);

/// The bytes that text_from_bytes made the text from: U+DC80 to U+DCFF turn back into single bytes.
std::string bytes_from_text(std::string_view text);

}  // namespace vtl
