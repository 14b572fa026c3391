#include "core/launch/client_files.h"

#include <stdexcept>
#include <system_error>

#include "base/text.h"
#include "core/launch/wtf.h"
#include "platform/fs.h"

namespace vtl::core::launch {
namespace {

namespace fs = std::filesystem;

bool _is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool _is_lower(char c) { return c >= 'a' && c <= 'z'; }

// One half of a locale name: at least one letter, and every letter lower-case (first half) or
// upper-case (second half). Digits and other ASCII marks may stand beside the letters.
bool _locale_half(std::string_view half, bool lower) {
    bool letter = false;
    for (char c : half) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
        if (_is_lower(c) || _is_upper(c)) {
            if (_is_lower(c) != lower) return false;
            letter = true;
        }
    }
    return letter;
}

// enUS, deDE, zhTW: the client's locale codes are four ASCII characters.
bool _locale_name(std::string_view name) {
    return name.size() == 4 && _locale_half(name.substr(0, 2), true) && _locale_half(name.substr(2), false);
}

std::vector<fs::path> _locale_folders(const fs::path& install_root) {
    const fs::path data = install_root / "Data";
    std::error_code ec;
    const fs::file_status status = fs::status(data, ec);
    if (status.type() == fs::file_type::not_found || (!ec && !fs::is_directory(status))) return {};
    if (ec) throw fs::filesystem_error("cannot list the folder", data, ec);

    std::vector<fs::path> folders;
    for (const fs::directory_entry& entry : fs::directory_iterator(data)) {
        const std::u8string name = entry.path().filename().u8string();
        if (!_locale_name(std::string_view(reinterpret_cast<const char*>(name.data()), name.size())))
            continue;
        std::error_code type_ec;
        if (entry.is_directory(type_ec)) folders.push_back(entry.path());
    }
    return folders;
}

// The realm list already holds the realm line when its text, trimmed, matches it in any letter case.
bool _holds_realm_line(std::string_view text, std::string_view line) {
    return ascii_lower(trim_white_space(text)) == ascii_lower(line);
}

// Brings one realm list to the realm line; false when the target cannot be read or written.
bool _put_realm_line(const fs::path& target, const std::string& line) {
    try {
        std::error_code ec;
        const fs::file_type type = fs::status(target, ec).type();
        if (type == fs::file_type::directory) return false;  // A folder in the way is not ours to remove.
        if (type == fs::file_type::regular && _holds_realm_line(platform::read_file(target), line))
            return true;
        fs::create_directories(target.parent_path());
        platform::write_atomic(target, line + "\r\n", ".tmp");
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace

std::vector<std::string> locales(const fs::path& install_root) {
    std::vector<std::string> names;
    for (const fs::path& folder : _locale_folders(install_root)) names.push_back(utf8_of(folder.filename()));
    return names;
}

std::vector<fs::path> set_realmlist(const fs::path& install_root, std::string_view host) {
    if (host.find_first_of("\r\n") != std::string_view::npos)
        throw std::invalid_argument("The realm host cannot hold a line break.");
    const std::string line = "set realmlist " + std::string(host);
    std::vector<fs::path> targets;
    for (const fs::path& folder : _locale_folders(install_root)) targets.push_back(folder / "realmlist.wtf");
    targets.push_back(install_root / "realmlist.wtf");

    std::vector<fs::path> written;
    for (const fs::path& target : targets)
        if (_put_realm_line(target, line)) written.push_back(target);
    return written;
}

fs::path config_wtf(const fs::path& install_root) { return install_root / "WTF" / "Config.wtf"; }

bool representable(std::string_view value) noexcept {
    return value.find_first_of("\"\r\n") == std::string_view::npos;
}

CvarMerge set_cvars(const fs::path& install_root, const CvarChanges& changes) {
    CvarMerge result{config_wtf(install_root), {}};
    WtfText text = read_cvars(result.config);
    for (const auto& [name, value] : changes) {
        if (!value) {
            erase_cvar(text.cvars, name);
        } else if (representable(*value) && valid_cvar_name(name)) {
            set_cvar(text.cvars, name, *value);
        } else {
            // An older value must not stay behind when the new one cannot be written.
            result.skipped.push_back(name);
            erase_cvar(text.cvars, name);
        }
    }
    write_cvars(result.config, text.cvars, text.other_lines);
    return result;
}

}  // namespace vtl::core::launch
