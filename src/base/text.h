// Text helpers that several layers share: paths as UTF-8 text and back, ASCII and addon-name
// lower-casing, the Unicode white-space rule, numbers and hexadecimal text. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vtl {

// ---- UTF-8 paths ----
// Names travel through the program as UTF-8. std::filesystem::path made from a std::string, and
// path::string(), use the ANSI code page on Windows, so every conversion between text and paths goes
// through these.

/// The path that UTF-8 text names.
inline std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

/// The path as UTF-8 text (on Linux: its bytes).
inline std::string utf8_of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

/// The path as UTF-8 text with "/" separators on every system.
inline std::string generic_utf8_of(const std::filesystem::path& path) {
    const std::u8string text = path.generic_u8string();
    return std::string(text.begin(), text.end());
}

// ---- Letter case ----

/// `c` with A-Z lower-cased; every other byte unchanged.
constexpr char ascii_lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/// `text` with A-Z lower-cased; every other byte unchanged (the way Windows and the client compare
/// names that are ASCII).
std::string ascii_lower(std::string_view text);

/// The lower-casing used for addon folder names: the Unicode lower-case mapping of each UTF-8 character
/// (Latin, Greek, Cyrillic, Armenian and fullwidth letters; other characters and invalid bytes unchanged).
std::string lower_name(std::string_view name);

// ---- White space ----

/// True for a character with the Unicode White_Space property. The byte-order mark U+FEFF is not one.
bool is_white_space(char32_t c) noexcept;

/// `text` without leading and trailing white space (UTF-8; invalid bytes count as other characters).
std::string_view trim_white_space(std::string_view text) noexcept;

// ---- Numbers ----

/// `n` in decimal with "," between groups of three digits: "12,345".
std::string group_thousands(std::uint64_t n);

// ---- Hexadecimal ----

/// `bytes` as lower-case hexadecimal text, two digits a byte.
std::string hex_of(std::string_view bytes);

/// The bytes that hexadecimal text (either case) stands for; absent when it is not hexadecimal of even
/// length.
std::optional<std::string> bytes_of_hex(std::string_view text);

}  // namespace vtl
