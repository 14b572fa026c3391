#include "core/launch/wtf.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

#include "base/errors.h"
#include "base/text.h"
#include "base/utf8.h"
#include "platform/fs.h"

namespace vtl::core::launch {
namespace {

namespace fs = std::filesystem;

// The length of the character at `pos`, and whether it is white space. A byte that does not start a
// well-formed sequence is one character that is not white space, so an ASCII byte after a broken
// sequence is always read as itself.
std::size_t _char_at(std::string_view s, std::size_t pos, bool& space) {
    const std::optional<CodePoint> c = decode_utf8(s.substr(pos));
    space = c && is_white_space(c->value);
    return c ? c->length : 1;
}

// The first position at or after `pos` whose character is not white space (skip_space) or is (!skip_space).
std::size_t _skip(std::string_view s, std::size_t pos, bool skip_space) {
    while (pos < s.size()) {
        bool space = false;
        const std::size_t len = _char_at(s, pos, space);
        if (space != skip_space) break;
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

// What stands where the game's settings file belongs, and what to do about it.
std::string _not_regular(const fs::path& path, fs::file_status link, fs::file_status target) {
    const std::string name = utf8_of(path);
    const std::string left = ", so the launcher left it as it is and could not write the game's settings. ";
    if (target.type() == fs::file_type::directory)
        return name + " is a folder instead of the game's settings file" + left +
               "Move that folder out of the WTF folder (the game makes the file anew), then try again.";
    if (link.type() == fs::file_type::symlink)
        return name + " is a link to a file that is not there" + left +
               "Delete the link (the game makes the file anew) or put the file back, then try again.";
    return name + " is not an ordinary file" + left + "Move it out of the WTF folder, then try again.";
}

}  // namespace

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

WtfText read_cvars(const fs::path& path) {
    std::error_code ec;
    const fs::file_status link = fs::symlink_status(path, ec);
    if (link.type() == fs::file_type::not_found) return {};
    const std::string unchanged = utf8_of(path) + " was left unchanged because it ";
    if (ec) throw std::system_error(ec, unchanged + "cannot be read");
    // Only a regular file is read: a FIFO would block the reader, and a folder or a link to nothing is
    // not an empty file that a merge may replace.
    const fs::file_status target = fs::status(path, ec);
    if (target.type() != fs::file_type::regular) throw GameConfigError(_not_regular(path, link, target));
    std::string bytes;
    try {
        bytes = platform::read_file(path);
    } catch (const std::system_error& e) {
        throw std::system_error(e.code(), unchanged + "cannot be read");
    }
    return parse_config_wtf(bytes);
}

void write_cvars(const fs::path& path, const CvarTable& cvars, const std::vector<std::string>& other_lines) {
    const std::string text = format_config_wtf(cvars, other_lines);
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    platform::write_atomic(path, text, ".tmp");
}

}  // namespace vtl::core::launch
