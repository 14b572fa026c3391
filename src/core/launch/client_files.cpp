#include "core/launch/client_files.h"

#include <algorithm>
#include <array>
#include <set>
#include <stdexcept>
#include <system_error>

#include "base/errors.h"
#include "base/text.h"
#include "core/guards/valve.h"
#include "core/launch/wtf.h"
#include "core/settings/config.h"
#include "platform/fs.h"
#include "platform/names.h"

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

// The locales this client ships in. Through Wine the client finds its locale folder whatever its case
// on disk, so where names keep their case a folder "enus" is the enUS folder, unless an "enUS" stands
// beside it, which is the one the client opens.
constexpr std::array<std::string_view, 15> CLIENT_LOCALES = {"enus", "engb", "dede", "frfr", "eses",
                                                             "esmx", "ruru", "kokr", "zhcn", "zhtw",
                                                             "entw", "encn", "ptbr", "ptpt", "itit"};

// enus -> enUS: a locale's name as the client spells it.
std::string _locale_spelling(std::string key) {
    for (std::size_t i = 2; i < key.size(); ++i)
        if (_is_lower(key[i])) key[i] = static_cast<char>(key[i] - 'a' + 'A');
    return key;
}

bool _client_locale(std::string_view lowered) {
    return std::find(CLIENT_LOCALES.begin(), CLIENT_LOCALES.end(), lowered) != CLIENT_LOCALES.end();
}

std::vector<fs::path> _locale_folders(const fs::path& install_root) {
    const fs::path data = platform::any_case(install_root, "Data");
    std::error_code ec;
    const fs::file_status status = fs::status(data, ec);
    if (status.type() == fs::file_type::not_found || (!ec && !fs::is_directory(status))) return {};
    if (ec) throw fs::filesystem_error("cannot list the folder", data, ec);

    std::vector<fs::path> folders;
    std::set<std::string> taken;  // lower-cased names of the folders already taken
    for (const fs::directory_entry& entry : fs::directory_iterator(data)) {
        const std::string name = utf8_of(entry.path().filename());
        const std::string key = ascii_lower(name);
        if (!_locale_name(name) && !(platform::names_keep_case() && _client_locale(key))) continue;
        if (taken.contains(key)) continue;
        // Of folders that differ only in case, the one spelled as the locale is opened, else the first.
        fs::path chosen = platform::any_case(data, path_from_utf8(_locale_spelling(key)));
        std::error_code type_ec;
        if (!fs::is_directory(chosen, type_ec)) continue;
        taken.insert(key);
        folders.push_back(std::move(chosen));
    }
    return folders;
}

// The realm list already holds the realm line when its text, trimmed, matches it in any letter case.
bool _holds_realm_line(std::string_view text, std::string_view line) {
    return ascii_lower(trim_white_space(text)) == ascii_lower(line);
}

std::string _realm_line(std::string_view host) { return "set realmlist " + std::string(host); }

// Every realm list the client may read: Data\{locale}\realmlist.wtf, then the install folder's.
std::vector<fs::path> _realm_lists(const fs::path& install_root) {
    std::vector<fs::path> targets;
    for (const fs::path& folder : _locale_folders(install_root))
        targets.push_back(platform::any_case(folder, "realmlist.wtf"));
    targets.push_back(platform::any_case(install_root, "realmlist.wtf"));
    return targets;
}

// The sentence for a Data folder whose locale folders cannot be listed: none of their realm lists is set.
std::string _data_unlisted(const fs::filesystem_error& e) {
    const bool denied = e.code() == std::errc::permission_denied;
    return utf8_of(e.path1()) + (denied ? " cannot be opened with your account" : " cannot be opened") +
           ", so the realm lists in it cannot be pointed at the realm." +
           (denied ? " Give your account access to that folder, then try again."
                   : " Move it out of the game folder, then run Repair.");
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

// The first `depth` components of `path`.
fs::path _prefix(const fs::path& path, std::ptrdiff_t depth) {
    fs::path out;
    for (auto part = path.begin(); part != path.end() && depth-- > 0; ++part) out /= *part;
    return out;
}

std::string _relative(const fs::path& root, const fs::path& path) {
    return generic_utf8_of(path.lexically_relative(root));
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
    const std::string line = _realm_line(host);
    std::vector<fs::path> targets;
    try {
        targets = _realm_lists(install_root);
    } catch (const fs::filesystem_error& e) {
        throw GameConfigError(_data_unlisted(e));
    }
    std::vector<fs::path> written;
    for (const fs::path& target : targets)
        if (_put_realm_line(target, line)) written.push_back(target);
    return written;
}

bool realm_list_settled(const fs::path& install_root, std::string_view relative, std::string_view host) {
    try {
        const std::string wanted = ascii_lower(generic_utf8_of(install_root / path_from_utf8(relative)));
        for (const fs::path& target : _realm_lists(install_root)) {
            if (ascii_lower(generic_utf8_of(target)) != wanted) continue;
            std::error_code ec;
            return fs::is_regular_file(target, ec) &&
                   _holds_realm_line(platform::read_file(target), _realm_line(host));
        }
    } catch (const std::exception&) {
        // A realm list that cannot be looked at is fetched like any other file.
    }
    return false;
}

fs::path config_wtf(const fs::path& install_root) {
    return platform::any_case(install_root, "WTF/Config.wtf");
}

bool representable(std::string_view value) noexcept {
    return value.find_first_of("\"\r\n") == std::string_view::npos;
}

std::vector<std::string> case_twins(const fs::path& install_root) {
    if (!platform::names_keep_case()) return {};
    try {
        std::vector<fs::path> wanted{std::string(settings::GAME_EXE), "WTF/Config.wtf", "realmlist.wtf"};
        for (const fs::path& folder : _locale_folders(install_root))
            wanted.push_back(folder.lexically_relative(install_root) / "realmlist.wtf");
        wanted.emplace_back("Interface/AddOns");
        for (const fs::path& character : guards::character_dirs(install_root))
            wanted.push_back(character.lexically_relative(install_root) / "AddOns.txt");

        std::vector<std::string> sentences;
        std::set<fs::path> told;
        for (const fs::path& relative : wanted) {
            const platform::CasePath found = platform::find_any_case(install_root, relative);
            for (const fs::path& twin : found.twins) {
                // The entry used beside this twin: the found path cut to the twin's depth.
                const fs::path used = _prefix(found.path, std::distance(twin.begin(), twin.end()));
                if (!told.insert(twin).second) continue;
                const std::string mine = _relative(install_root, used), other = _relative(install_root, twin);
                sentences.push_back(other + " and " + mine +
                                    " differ only in letter case, and the game may read either; the launcher "
                                    "used " +
                                    mine + ". Move the one you do not want out of the game folder.");
            }
        }
        return sentences;
    } catch (const std::exception&) {
        return {};  // A folder that cannot be listed has been reported by the launch itself.
    }
}

CvarMerge set_cvars(const fs::path& install_root, const CvarChanges& changes) {
    CvarMerge result{config_wtf(install_root), {}};
    WtfText text = read_cvars(result.config);
    for (const auto& [name, value] : changes) {
        // A later change to the same name decides what it ends up as, so an earlier skip of it is moot.
        std::erase(result.skipped, name);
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
