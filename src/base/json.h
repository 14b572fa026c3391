// JSON values as the settings file and the page hand them over: any value, members in their order.
// Pure functions and plain values; any thread.
//
// Our own reader and writer, because the settings file must carry lone code points U+DC80 to U+DCFF
// (see utf8.h) as "\u" escapes, which general JSON libraries reject, and because a hand-edited file
// must never exhaust the stack however deeply it nests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vtl {

struct Value;
using Array = std::vector<Value>;
/// An object's members in their order; names are unique.
using Object = std::vector<std::pair<std::string, Value>>;

/// One JSON value. Integers that fit 64 bits stay integers; other numbers are doubles.
struct Value {
    std::variant<std::nullptr_t, bool, std::int64_t, double, std::string, Array, Object> data;

    Value() : data(nullptr) {}
    Value(std::nullptr_t) : data(nullptr) {}
    Value(bool b) : data(b) {}
    Value(int i) : data(std::int64_t{i}) {}
    Value(std::int64_t i) : data(i) {}
    Value(double d) : data(d) {}
    Value(const char* text) : data(std::string(text)) {}
    Value(std::string_view text) : data(std::string(text)) {}
    Value(std::string text) : data(std::move(text)) {}
    Value(Array items) : data(std::move(items)) {}
    Value(Object members) : data(std::move(members)) {}

    bool is_null() const { return std::holds_alternative<std::nullptr_t>(data); }
    const std::string* text() const { return std::get_if<std::string>(&data); }
    const Array* array() const { return std::get_if<Array>(&data); }
    const Object* object() const { return std::get_if<Object>(&data); }
    Object* object() { return std::get_if<Object>(&data); }

    /// The member called `name` of an object; absent for other values and missing members.
    const Value* find(std::string_view name) const;

    friend bool operator==(const Value&, const Value&) = default;
};

/// Containers nest at most this deep in text we read; deeper text is not valid for us.
inline constexpr std::size_t MAX_DEPTH = 512;

/// What a document read from outside (a server, a store, a file the player can edit) may be at most.
/// Checked on the text before anything is built, so a hostile document costs no more than its bytes.
struct JsonLimits {
    std::size_t max_bytes;
    std::size_t max_depth = 64;
    /// Values of any kind a document may hold beyond one per `bytes_per_value` bytes of its text; real
    /// documents hold far fewer, and this keeps the parsed form within a small multiple of the text.
    std::size_t bytes_per_value = 8;
    std::size_t spare_values = 1024;
};

/// The end of the sentence that refuses a document larger than `limits` allows ("is larger than 64
/// MiB"), for a reader that stops before the whole document has arrived.
std::string json_too_large(const JsonLimits& limits);

/// Why `text` exceeds `limits`, as the end of a sentence ("is larger than 64 MiB"); absent when it
/// does not. Scans the text once without building anything; says nothing about whether it is valid.
std::optional<std::string> json_limit_breach(std::string_view text, const JsonLimits& limits);

/// Parses JSON text (strict UTF-8, no trailing text). Lone surrogate escapes are kept as code points;
/// of members with the same name the last one wins, at the place of the first. Absent when the text
/// is not valid JSON or nests deeper than MAX_DEPTH. Never recurses.
std::optional<Value> parse_json(std::string_view text);

/// Parses JSON text that other programs write (a publisher's manifest, component list or rules): like
/// parse_json, but a leading byte order mark is skipped and a lone surrogate escape makes the text
/// invalid, so that every text in the value is valid UTF-8.
std::optional<Value> parse_utf8_json(std::string_view text);

/// How dump_json lays a value out.
struct JsonLayout {
    /// Spaces per level, each member and item on a line of its own; negative writes the whole value
    /// on one line without blanks.
    int indent = 2;
    /// Every character outside ASCII as a "\u" escape; otherwise valid UTF-8 goes out as it stands.
    bool ascii_only = true;
};

/// Writes `value` indented by two spaces per level, every character outside ASCII as a "\u" escape
/// (lower-case hex, surrogate pairs above U+FFFF) and no newline at the end. A byte that is not UTF-8
/// is written as the escape of U+DC00 plus the byte. `layout` may ask for other indents or for UTF-8.
std::string dump_json(const Value& value, JsonLayout layout = {});

/// The truth value of a flag: false, 0, null, empty text, an empty list and an empty record are false.
bool truthy(const Value& value);

}  // namespace vtl
