// Linux stand-in for the current user's registry hive. A key "Software\Vantorel" is the folder
// software/vantorel below the root; a value is a file named after it with its type as the extension
// (".sz" text, ".dword" a decimal number). Names are folded to lower case, as the registry ignores
// letter case, and every character other than a-z, 0-9, "-" and "_" is written as "%XX", so no name
// can climb out of its key. The empty value name is stored as "@".
#include "platform/registry.h"

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "base/text.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace vtl::platform {
namespace {

namespace fs = std::filesystem;

fs::path _root() {
    const auto config = non_empty_environment("XDG_CONFIG_HOME");
    const fs::path base = config && config->front() == '/' ? fs::path(*config) : home_dir() / ".config";
    return base / "vtl-registry";
}

std::string _encode(std::string_view name) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (const char raw : name) {
        const char c = ascii_lower(raw);
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
            out += c;
        } else {
            out += '%';
            out += HEX[static_cast<unsigned char>(c) >> 4];
            out += HEX[static_cast<unsigned char>(c) & 0xF];
        }
    }
    return out;
}

fs::path _key_dir(std::string_view key) {
    fs::path dir = _root();
    std::size_t segments = 0;
    while (!key.empty()) {
        const std::size_t cut = key.find('\\');
        const std::string_view segment = key.substr(0, cut);
        key = cut == std::string_view::npos ? std::string_view() : key.substr(cut + 1);
        if (segment.empty()) continue;
        dir /= _encode(segment);
        ++segments;
    }
    if (segments == 0)
        throw std::system_error(EINVAL, std::generic_category(), "a registry key needs a name");
    return dir;
}

fs::path _value_file(std::string_view key, std::string_view name, std::string_view type) {
    return _key_dir(key) / ((name.empty() ? std::string("@") : _encode(name)) + std::string(type));
}

std::optional<std::string> _read(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    return read_file(file);
}

// A value of one type replaces any value of the other type under the same name, as in the registry.
void _write(std::string_view key, std::string_view name, std::string_view type, std::string_view other,
            std::string_view bytes) {
    const fs::path file = _value_file(key, name, type);
    fs::create_directories(file.parent_path());
    write_atomic(file, bytes, ".tmp");
    fs::remove(_value_file(key, name, other));
}

}  // namespace

std::optional<std::string> read_user_string(std::string_view key, std::string_view name) {
    return _read(_value_file(key, name, ".sz"));
}

void write_user_string(std::string_view key, std::string_view name, std::string_view value) {
    _write(key, name, ".sz", ".dword", value);
}

std::optional<std::uint32_t> read_user_dword(std::string_view key, std::string_view name) {
    const auto text = _read(_value_file(key, name, ".dword"));
    if (!text) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (ec != std::errc{} || end != text->data() + text->size())
        throw std::system_error(EILSEQ, std::generic_category(),
                                "damaged registry value " + std::string(name));
    return value;
}

void write_user_dword(std::string_view key, std::string_view name, std::uint32_t value) {
    _write(key, name, ".dword", ".sz", std::to_string(value));
}

bool delete_user_key(std::string_view key) { return fs::remove_all(_key_dir(key)) > 0; }

}  // namespace vtl::platform
