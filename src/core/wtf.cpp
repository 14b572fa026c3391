#include "core/wtf.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

#include "platform/fs.h"

namespace vtl::core {
namespace {

namespace fs = std::filesystem;

constexpr char32_t REPLACEMENT = 0xFFFD;

bool _continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes the character at `pos` into `c` and answers its length in bytes. A byte that does not start a
// well-formed sequence is one replacement character of length 1, so an ASCII byte after a broken
// sequence is always read as itself.
std::size_t _decode(std::string_view s, std::size_t pos, char32_t& c) {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
    const unsigned char b0 = at(0);
    c = REPLACEMENT;
    if (b0 < 0x80) {
        c = b0;
        return 1;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // Allowed range of the second byte (no overlongs, no surrogates).
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    }
    if (len == 0 || pos + len > s.size() || at(1) < lo || at(1) > hi) return 1;
    for (std::size_t i = 2; i < len; ++i)
        if (!_continuation(at(i))) return 1;
    char32_t value = b0 & (0xFF >> (len + 1));
    for (std::size_t i = 1; i < len; ++i) value = (value << 6) | (at(i) & 0x3F);
    c = value;
    return len;
}

// The first position at or after `pos` whose character is not white space (skip_space) or is (!skip_space).
std::size_t _skip(std::string_view s, std::size_t pos, bool skip_space) {
    while (pos < s.size()) {
        char32_t c;
        const std::size_t len = _decode(s, pos, c);
        if (is_white_space(c) != skip_space) break;
        pos += len;
    }
    return pos;
}

std::size_t _skip_space(std::string_view s, std::size_t pos) { return _skip(s, pos, true); }
std::size_t _skip_name(std::string_view s, std::size_t pos) { return _skip(s, pos, false); }

// A CVar line: optional white space, "SET" in upper case, white space, a name, white space, then a value
// from the first double quote to the last one of the line, and nothing but white space after it.
bool _cvar_line(std::string_view line, Cvar& out) {
    std::size_t i = _skip_space(line, 0);
    if (line.substr(i, 3) != "SET") return false;
    const std::size_t name_at = _skip_space(line, i + 3);
    if (name_at == i + 3) return false;
    const std::size_t name_end = _skip_name(line, name_at);
    if (name_end == name_at) return false;
    const std::size_t quote = _skip_space(line, name_end);
    if (quote == name_end || quote >= line.size() || line[quote] != '"') return false;
    const std::size_t last = line.rfind('"');
    if (last == quote || _skip_space(line, last + 1) != line.size()) return false;
    out.name.assign(line.substr(name_at, name_end - name_at));
    out.value.assign(line.substr(quote + 1, last - quote - 1));
    return true;
}

bool _has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

std::errc _not_regular_code(fs::file_type type) {
    if (type == fs::file_type::directory) return std::errc::is_a_directory;
    if (type == fs::file_type::not_found) return std::errc::no_such_file_or_directory;  // A link to nothing.
    return std::errc::invalid_argument;
}

}  // namespace

bool is_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) noexcept {
    const std::size_t begin = _skip_space(text, 0);
    std::size_t end = begin;
    for (std::size_t pos = begin; pos < text.size();) {
        char32_t c;
        pos += _decode(text, pos, c);
        if (!is_white_space(c)) end = pos;
    }
    return text.substr(begin, end - begin);
}

bool valid_cvar_name(std::string_view name) noexcept {
    return !name.empty() && _skip_name(name, 0) == name.size();
}

WtfText parse_config_wtf(std::string_view bytes) {
    WtfText out;
    std::unordered_map<std::string, std::size_t> index;
    Cvar cvar;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t end = std::min(bytes.find_first_of("\r\n", pos), bytes.size());
        const std::string_view line = bytes.substr(pos, end - pos);
        pos = end + 1;
        if (end < bytes.size() && bytes[end] == '\r' && pos < bytes.size() && bytes[pos] == '\n') ++pos;

        if (_skip_space(line, 0) == line.size()) continue;  // Blank lines are dropped.
        if (!_cvar_line(line, cvar)) {
            out.other_lines.emplace_back(line);
            continue;
        }
        // A repeated name keeps the place of its first line and takes the value of its last.
        const auto [it, added] = index.try_emplace(cvar.name, out.cvars.size());
        if (added) {
            out.cvars.push_back(std::move(cvar));
        } else {
            out.cvars[it->second].value = std::move(cvar.value);
        }
        cvar = Cvar{};
    }
    return out;
}

std::string format_config_wtf(const CvarTable& cvars, const std::vector<std::string>& other_lines) {
    std::string out;
    for (const std::string& line : other_lines) {
        if (_has_line_break(line)) throw std::invalid_argument("A Config.wtf line cannot hold a line break.");
        out.append(line).append("\r\n");
    }
    for (const Cvar& cvar : cvars) {
        if (!valid_cvar_name(cvar.name))
            throw std::invalid_argument("\"" + cvar.name + "\" cannot be written as a CVar name.");
        if (_has_line_break(cvar.value))
            throw std::invalid_argument("The value of CVar " + cvar.name + " cannot hold a line break.");
        out.append("SET ").append(cvar.name).append(" \"").append(cvar.value).append("\"\r\n");
    }
    return out;
}

const std::string* find_cvar(const CvarTable& table, std::string_view name) noexcept {
    for (const Cvar& cvar : table)
        if (cvar.name == name) return &cvar.value;
    return nullptr;
}

void set_cvar(CvarTable& table, std::string_view name, std::string_view value) {
    for (Cvar& cvar : table) {
        if (cvar.name == name) {
            cvar.value.assign(value);
            return;
        }
    }
    table.push_back(Cvar{std::string(name), std::string(value)});
}

bool erase_cvar(CvarTable& table, std::string_view name) {
    for (auto it = table.begin(); it != table.end(); ++it) {
        if (it->name == name) {
            table.erase(it);
            return true;
        }
    }
    return false;
}

WtfText _read_cvars(const fs::path& path) {
    std::error_code ec;
    const fs::file_status link = fs::symlink_status(path, ec);
    if (link.type() == fs::file_type::not_found) return {};
    const std::string unchanged = path.string() + " was left unchanged because it ";
    if (ec) throw std::system_error(ec, unchanged + "cannot be read");
    // Only a regular file is read: a FIFO would block the reader, and a folder or a link to nothing is
    // not an empty file that a merge may replace.
    const fs::file_status target = fs::status(path, ec);
    if (target.type() != fs::file_type::regular) {
        throw std::system_error(std::make_error_code(_not_regular_code(target.type())),
                                unchanged + "is not a regular file");
    }
    std::string bytes;
    try {
        bytes = platform::read_file(path);
    } catch (const std::system_error& e) {
        throw std::system_error(e.code(), unchanged + "cannot be read");
    }
    return parse_config_wtf(bytes);
}

void _write_cvars(const fs::path& path, const CvarTable& cvars, const std::vector<std::string>& other_lines) {
    const std::string text = format_config_wtf(cvars, other_lines);
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    platform::write_atomic(path, text, ".tmp");
}

}  // namespace vtl::core
