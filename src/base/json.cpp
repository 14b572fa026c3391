/*
 * Reads JSON text into a Value tree, writes such a tree back as text, and can measure a text
 * against limits before it is read. parse_json() runs a Reader that moves one position through the
 * text and gives up the whole document at the first error; parse_utf8_json() also takes a byte
 * order mark and checks the finished texts. dump_json() walks the tree by recursion and appends to
 * a single string. json_limit_breach() stands apart: the parsers do not call it, so a caller who
 * wants those limits applies it first.
 */
#include "base/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <unordered_map>

#include "base/utf8.h"

namespace vtl {
namespace {

// ---- Reading ----

// A container being read: its items so far and, for an object, the name waiting for its value.
struct Frame {
    bool is_object;
    Array items;
    Object members;
    std::string name;
};

// On success the reading methods leave m_pos just behind what they took. After a failure it may
// stand anywhere, as the document is given up; only unicode_escape() steps back. The text is
// viewed, not copied, and must outlive the reader.
class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) {}

    std::optional<Value> document() {
        std::optional<Value> result = value();
        skip_blanks();
        if (!result || m_pos != m_text.size()) return std::nullopt;
        return result;
    }

private:
    // Reads one value of any depth with an explicit stack of open containers.
    std::optional<Value> value() {
        // Nesting in the input costs entries here instead of call frames, so a deeply nested text
        // cannot exhaust the stack while it is read.
        std::vector<Frame> open;
        for (;;) {
            skip_blanks();
            std::optional<Value> done;  // A finished value that goes into the innermost container.
            if (at('[') || at('{')) {
                // Tested before the push: MAX_DEPTH containers may be open at once, and one more
                // opening bracket ends the reading.
                if (open.size() >= MAX_DEPTH) return std::nullopt;
                const bool is_object = at('{');
                ++m_pos;
                open.push_back(Frame{is_object, {}, {}, {}});
                skip_blanks();
                // An empty container has to end here, because the path below expects an entry: in
                // "[]" scalar() would meet the bracket and fail.
                if (at(is_object ? '}' : ']')) {
                    ++m_pos;
                    done = close(open);
                } else if (is_object && !member_name(open.back())) {
                    return std::nullopt;
                } else {
                    continue;
                }
            } else {
                done = scalar();
                if (!done) return std::nullopt;
            }
            // Hand finished values outwards while their containers end with them.
            for (;;) {
                // For "[[1]]" the 1 goes into the inner array, the first ']' makes that array the
                // finished value, the next turn puts it into the outer one, and after the second
                // ']' no container is open and the result is returned.
                if (open.empty()) return done;
                Frame& frame = open.back();
                if (frame.is_object)
                    frame.members.emplace_back(std::move(frame.name), std::move(*done));
                else
                    frame.items.push_back(std::move(*done));
                skip_blanks();
                if (at(',')) {
                    ++m_pos;
                    // After a comma another entry must follow: an object's next name is read here,
                    // and in "[1,]" scalar() meets the bracket and fails.
                    if (frame.is_object && !member_name(frame)) return std::nullopt;
                    break;
                }
                if (!at(frame.is_object ? '}' : ']')) return std::nullopt;
                ++m_pos;
                // close() removes the entry that `frame` refers to, so `frame` must not be used
                // past this point.
                done = close(open);
            }
        }
    }

    // Ends the innermost container and gives it as a value.
    static Value close(std::vector<Frame>& open) {
        Frame frame = std::move(open.back());
        open.pop_back();
        if (!frame.is_object) return Value(std::move(frame.items));
        return Value(unique_members(std::move(frame.members)));
    }

    // Of members with one name the last value wins, kept at the place of the first.
    static Object unique_members(Object members) {
        if (members.size() < 2) return members;
        // Holds the position of each name in `out`, which spares a search through the list for
        // every member. {"a":1,"b":2,"a":3} becomes a = 3, b = 2.
        std::unordered_map<std::string, std::size_t> first;
        Object out;
        out.reserve(members.size());
        for (auto& member : members) {
            const auto [it, added] = first.try_emplace(member.first, out.size());
            if (added)
                out.push_back(std::move(member));
            else
                out[it->second].second = std::move(member.second);
        }
        return out;
    }

    // Reads `"name" :` into the frame.
    bool member_name(Frame& frame) {
        skip_blanks();
        auto name = string();
        if (!name) return false;
        skip_blanks();
        if (!at(':')) return false;
        ++m_pos;
        frame.name = std::move(*name);
        return true;
    }

    std::optional<Value> scalar() {
        if (at('"')) {
            auto text = string();
            if (!text) return std::nullopt;
            return Value(std::move(*text));
        }
        if (word("true")) return Value(true);
        if (word("false")) return Value(false);
        if (word("null")) return Value(nullptr);
        // Whatever starts no other value ends up here, the end of the text included, and number()
        // refuses it.
        return number();
    }

    bool word(std::string_view w) {
        if (m_text.substr(m_pos, w.size()) != w) return false;
        m_pos += w.size();
        return true;
    }

    std::optional<Value> number() {
        const std::size_t start = m_pos;
        bool integral = true;
        if (at('-')) ++m_pos;
        // A leading zero stands alone: of "01" only the 0 is taken, and the leftover 1 makes the
        // caller fail.
        if (at('0')) {
            ++m_pos;
        } else if (!digits()) {
            return std::nullopt;
        }
        if (at('.')) {
            ++m_pos;
            integral = false;
            if (!digits()) return std::nullopt;
        }
        if (at('e') || at('E')) {
            ++m_pos;
            integral = false;
            if (at('+') || at('-')) ++m_pos;
            if (!digits()) return std::nullopt;
        }
        const char* first = m_text.data() + start;
        const char* last = m_text.data() + m_pos;
        if (integral) {
            std::int64_t i = 0;
            // A whole number outside 64 bits is no error: it falls through and is read as a
            // double, with a double's precision. 9223372036854775808 is the first positive one to
            // do so.
            if (std::from_chars(first, last, i).ec == std::errc{}) return Value(i);
        }
        double d = 0;
        if (std::from_chars(first, last, d).ec != std::errc{}) return std::nullopt;  // Beyond a double.
        return Value(d);
    }

    bool digits() {
        const std::size_t start = m_pos;
        while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9') ++m_pos;
        return m_pos > start;
    }

    std::optional<std::string> string() {
        if (!at('"')) return std::nullopt;
        ++m_pos;
        std::string out;
        for (;;) {
            if (m_pos >= m_text.size()) return std::nullopt;
            const char c = m_text[m_pos];
            if (c == '"') {
                ++m_pos;
                return out;
            }
            // Where char is signed, a byte from 0x80 up is negative; without the cast it would be
            // refused as a control character.
            if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
            if (c != '\\') {
                const auto cp = decode_utf8(m_text.substr(m_pos));
                if (!cp) return std::nullopt;
                out.append(m_text.substr(m_pos, cp->length));
                m_pos += cp->length;
                continue;
            }
            ++m_pos;
            if (m_pos >= m_text.size()) return std::nullopt;
            const char e = m_text[m_pos++];
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u':
                    if (!unicode_escape(out)) return std::nullopt;
                    break;
                default:
                    return std::nullopt;
            }
        }
    }

    // After "\u": four hex digits; a high surrogate followed by an escaped low one makes one code point,
    // any other surrogate stays a lone code point.
    bool unicode_escape(std::string& out) {
        auto high = hex4();
        if (!high) return false;
        char32_t value = *high;
        if (value >= 0xD800 && value <= 0xDBFF && m_text.substr(m_pos, 2) == "\\u") {
            const std::size_t mark = m_pos;
            m_pos += 2;
            const auto low = hex4();
            if (low && *low >= 0xDC00 && *low <= 0xDFFF)
                value = 0x10000 + ((value - 0xD800) << 10) + (*low - 0xDC00);
            else
                m_pos = mark;
        }
        append_utf8(out, value);
        return true;
    }

    std::optional<char32_t> hex4() {
        if (m_text.size() - m_pos < 4) return std::nullopt;
        const char* first = m_text.data() + m_pos;
        std::uint32_t value = 0;
        const auto [end, error] = std::from_chars(first, first + 4, value, 16);
        m_pos += 4;
        // from_chars stops at the first character that is no hex digit, so "12g4" gives 0x12
        // without an error; comparing the end catches that.
        if (error != std::errc() || end != first + 4) return std::nullopt;
        return static_cast<char32_t>(value);
    }

    // False at the end of the text as well, which spares the callers a bounds test.
    bool at(char c) const { return m_pos < m_text.size() && m_text[m_pos] == c; }

    void skip_blanks() {
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++m_pos;
        }
    }

    std::string_view m_text;
    // Must stay at or below m_text.size(): hex4() subtracts it from the size, and substr() throws
    // for a start beyond the end.
    std::size_t m_pos = 0;
};

// ---- Writing ----

void _hex_escape(std::string& out, char32_t unit) {
    static constexpr char HEX[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(unit >> shift) & 0xF];
}

void _write_text(std::string& out, std::string_view text, bool ascii_only) {
    out += '"';
    while (!text.empty()) {
        const auto cp = decode_text(text);
        // A byte that is not UTF-8 goes out as the code point that carries it (see utf8.h).
        const char32_t value = cp ? cp->value : 0xDC00 + static_cast<unsigned char>(text[0]);
        const std::string_view bytes = text.substr(0, cp ? cp->length : 1);
        text.remove_prefix(bytes.size());
        // Surrogate values are escaped even when other non-ASCII text goes out as it is, since
        // their bytes would not be valid UTF-8.
        if (!ascii_only && value >= 0x80 && (value < 0xD800 || value > 0xDFFF)) {
            out += bytes;
            continue;
        }
        switch (value) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\b':
                out += "\\b";
                continue;
            case '\f':
                out += "\\f";
                continue;
            default:
                break;
        }
        if (value < 0x20) {
            _hex_escape(out, value);
        } else if (value < 0x80) {
            out += static_cast<char>(value);
        } else if (value < 0x10000) {
            _hex_escape(out, value);
        } else {
            _hex_escape(out, 0xD800 + ((value - 0x10000) >> 10));
            _hex_escape(out, 0xDC00 + ((value - 0x10000) & 0x3FF));
        }
    }
    out += '"';
}

// The shortest digits that read back as `d`, laid out in plain decimals where the point falls within
// fifteen digits of the front (up to four zeros after it), otherwise with an exponent of two digits or
// more; a whole number ends in ".0" so that it reads back as a double.
void _write_number(std::string& out, double d) {
    if (!std::isfinite(d)) {  // JSON has no spelling for these.
        out += "null";
        return;
    }
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::scientific);
    const std::string_view written(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t e = written.find('e');
    std::string digits;
    std::size_t at = 0;
    if (written[0] == '-') {
        out += '-';
        at = 1;
    }
    // 1234.5 comes as "1.2345e+03": the digits are 12345 and the exponent is 3, so `point` is 4
    // and the text becomes "1234.5".
    for (std::size_t k = at; k < e; ++k)
        if (written[k] != '.') digits += written[k];
    int exponent = 0;
    // from_chars reads a minus but refuses a plus, so only the plus is skipped.
    std::from_chars(written.data() + e + (written[e + 1] == '+' ? 2 : 1), written.data() + written.size(),
                    exponent);
    const int length = static_cast<int>(digits.size());
    const int point = exponent + 1;  // digits before the decimal point
    // 1200 has digits 12 and point 4, so two zeros are added and it reads "1200.0". 1e14 has point
    // 15 and is still written out in full.
    if (length <= point && point <= 15) {
        out += digits;
        out.append(static_cast<std::size_t>(point - length), '0');
        out += ".0";
    } else if (0 < point && point <= 15) {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out += '.';
        out.append(digits, static_cast<std::size_t>(point));
    } else if (-4 < point && point <= 0) {
        // 0.001 has digits 1 and point -2, which puts two zeros after the point; 0.0001 is the
        // smallest power of ten laid out this way.
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        // 1e15 has point 16 and reads "1e+15"; 0.00001 has point -4 and reads "1e-05", its
        // exponent padded to two digits.
        out += digits[0];
        if (length > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += exponent < 0 ? "e-" : "e+";
        const int magnitude = exponent < 0 ? -exponent : exponent;
        if (magnitude < 10) out += '0';
        out += std::to_string(magnitude);
    }
}

void _newline(std::string& out, std::size_t level, const JsonLayout& layout) {
    if (layout.indent < 0) return;
    out += '\n';
    out.append(static_cast<std::size_t>(layout.indent) * level, ' ');
}

// Calls itself for each item, one call deeper per level of nesting. `level` is that of the line
// the value starts on: items go one level further in, and the closing bracket returns to it.
void _write(std::string& out, const Value& value, std::size_t level, const JsonLayout& layout) {
    if (value.is_null()) {
        out += "null";
    } else if (const bool* b = std::get_if<bool>(&value.data)) {
        out += *b ? "true" : "false";
    } else if (const std::int64_t* i = std::get_if<std::int64_t>(&value.data)) {
        out += std::to_string(*i);
    } else if (const double* d = std::get_if<double>(&value.data)) {
        _write_number(out, *d);
    } else if (const std::string* text = value.text()) {
        _write_text(out, *text, layout.ascii_only);
    } else if (const Array* items = value.array()) {
        if (items->empty()) {
            out += "[]";
            return;
        }
        out += '[';
        for (std::size_t k = 0; k < items->size(); ++k) {
            if (k) out += ',';
            _newline(out, level + 1, layout);
            _write(out, (*items)[k], level + 1, layout);
        }
        _newline(out, level, layout);
        out += ']';
    } else if (const Object* members = value.object()) {
        if (members->empty()) {
            out += "{}";
            return;
        }
        out += '{';
        for (std::size_t k = 0; k < members->size(); ++k) {
            if (k) out += ',';
            _newline(out, level + 1, layout);
            _write_text(out, (*members)[k].first, layout.ascii_only);
            out += layout.indent < 0 ? ":" : ": ";
            _write(out, (*members)[k].second, level + 1, layout);
        }
        _newline(out, level, layout);
        out += '}';
    }
}

// A byte count in the largest whole unit that fits it exactly ("64 MiB", "1000 bytes").
std::string _size_words(std::size_t bytes) {
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= (1u << 10) && bytes % (1u << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace

// Null means either no member of that name or no object at all. The pointer leads into this value
// and lasts only while its members stay in place.
const Value* Value::find(std::string_view name) const {
    const Object* members = object();
    if (!members) return nullptr;
    for (const auto& member : *members)
        if (member.first == name) return &member.second;
    return nullptr;
}

std::string json_too_large(const JsonLimits& limits) {
    return "is larger than " + _size_words(limits.max_bytes);
}

// Looks at brackets, commas and strings in one pass that builds nothing, so a text can be refused
// before memory is spent on its values. An empty result does not mean that the text is valid JSON.
std::optional<std::string> json_limit_breach(std::string_view text, const JsonLimits& limits) {
    if (text.size() > limits.max_bytes) return json_too_large(limits);
    // A bytes_per_value of 0 counts as 1 to avoid a division by zero. With 10 spare values and 4
    // bytes per value, a text of 100 bytes may hold 10 + 25 = 35.
    const std::size_t max_values =
        limits.spare_values + text.size() / std::max<std::size_t>(limits.bytes_per_value, 1);
    std::size_t depth = 0;
    // Starts with the outermost value; each opening bracket and each comma adds one. "[1,2]"
    // counts 3, which is exact; "[]" counts 2, one more than it holds, so for valid JSON the count
    // is never too low.
    std::size_t values = 1;
    bool in_string = false;
    for (std::size_t k = 0; k < text.size(); ++k) {
        const char c = text[k];
        if (in_string) {
            if (c == '\\')
                ++k;
            else if (c == '"')
                in_string = false;
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                break;
            case '[':
            case '{':
                if (++depth > limits.max_depth)
                    return "nests deeper than " + std::to_string(limits.max_depth) + " levels";
                ++values;
                break;
            case ']':
            case '}':
                // A closing bracket without an opening one must not wrap the unsigned depth;
                // refusing such a text is left to the reader.
                if (depth) --depth;
                break;
            case ',':
                ++values;
                break;
            default:
                break;
        }
        if (values > max_values) return "holds more values than its size allows";
    }
    return std::nullopt;
}

std::optional<Value> parse_json(std::string_view text) { return Reader(text).document(); }

std::optional<Value> parse_utf8_json(std::string_view text) {
    constexpr std::string_view BOM = "\xEF\xBB\xBF";
    // parse_json() would refuse the mark, which is neither a blank nor the start of a value.
    if (text.substr(0, BOM.size()) == BOM) text.remove_prefix(BOM.size());
    std::optional<Value> value = parse_json(text);
    if (!value) return value;
    // Every text of the value, names included, must be UTF-8; an explicit stack, as the reader keeps.
    std::vector<const Value*> pending = {&*value};
    // Raw characters were decoded while reading, but an escaped lone surrogate was not held to
    // that test, so the finished texts are gone through. The pointers stay good because `value`
    // does not change during the walk.
    while (!pending.empty()) {
        const Value* next = pending.back();
        pending.pop_back();
        if (const std::string* text_value = next->text()) {
            if (!is_utf8(*text_value)) return std::nullopt;
        } else if (const Array* items = next->array()) {
            for (const Value& item : *items) pending.push_back(&item);
        } else if (const Object* members = next->object()) {
            for (const auto& [name, member] : *members) {
                if (!is_utf8(name)) return std::nullopt;
                pending.push_back(&member);
            }
        }
    }
    return value;
}

std::string dump_json(const Value& value, JsonLayout layout) {
    std::string out;
    _write(out, value, 0, layout);
    return out;
}

// Null, false, 0, 0.0 and empty texts, arrays and objects give false. The text "0" gives true, as
// only its length counts.
bool truthy(const Value& value) {
    return std::visit(
        [](const auto& v) -> bool {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>)
                return false;
            else if constexpr (std::is_same_v<T, bool>)
                return v;
            else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>)
                return v != 0;
            else
                return !v.empty();
        },
        value.data);
}

}  // namespace vtl
