#include "core/machine/ownership.h"

#include <algorithm>
#include <exception>
#include <set>
#include <system_error>

#include "base/json.h"
#include "base/text.h"
#include "core/machine/folder_lock.h"
#include "core/machine/winpath.h"
#include "core/settings/config.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/shortcut.h"
#include "platform/tree.h"
#include "platform/volumes.h"

namespace vtl::core::machine {
namespace {

namespace fs = std::filesystem;

// The folders below the home folder that hold the player's own things, wherever the system keeps them.
constexpr std::string_view HOME_FOLDERS[] = {"Desktop", "Documents",   "Downloads", "Music",    "Pictures",
                                             "Videos",  "Public",      "Templates", "OneDrive", "Favorites",
                                             "Links",   "Saved Games", "Contacts",  "Searches", "AppData",
                                             ".config", ".local"};
// Environment variables that name system and per-user folders on Windows.
constexpr std::string_view SYSTEM_VARIABLES[] = {
    "USERPROFILE",     "APPDATA",           "LOCALAPPDATA", "PUBLIC",     "ProgramFiles",
    "ProgramW6432",    "ProgramFiles(x86)", "ProgramData",  "SystemRoot", "windir",
    "ALLUSERSPROFILE", "XDG_CONFIG_HOME",   "XDG_DATA_HOME"};
// What the launcher or its setup program put in a folder, lower-cased; "unins..." are the setup program's
// uninstaller files.
constexpr std::string_view LAUNCHER_NAMES[] = {
    "vantorel.exe",        "vantorel",           "brand",    "installed-by-setup", ".vantorel-write-test",
    "vantorel-files.json", ".vantorel-verified", FOLDER_LOCK};
// The record is small; anything near this is not one of ours.
constexpr std::size_t RECORD_LIMIT = 64 * 1024 * 1024;

bool _separator(char c) { return c == '/' || (platform::drive_letter_paths() && c == '\\'); }

// The path's parts between separators, the empty ones (a doubled or trailing separator) left out.
std::vector<std::string_view> _parts(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && !_separator(path[i])) continue;
        if (i > start) parts.push_back(path.substr(start, i - start));
        start = i + 1;
    }
    return parts;
}

bool _same(const fs::path& a, const fs::path& b) {
    if (a.empty() || b.empty()) return false;
    if (same_windows_path(utf8_of(a), utf8_of(b))) return true;
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

bool _above(const fs::path& folder, const fs::path& inner) {
    return !folder.empty() && !inner.empty() && windows_path_inside(utf8_of(inner), utf8_of(folder));
}

// The home folder, its known folders, and the system's and the user's own folders.
std::vector<fs::path> _protected_folders() {
    std::vector<fs::path> folders;
    try {
        const fs::path home = platform::home_dir();
        folders.push_back(home);
        for (std::string_view name : HOME_FOLDERS) folders.push_back(home / path_from_utf8(name));
    } catch (const std::exception&) {  // No home folder: nothing of it to protect.
    }
    for (std::string_view name : SYSTEM_VARIABLES)
        if (const auto value = platform::non_empty_environment(name))
            folders.push_back(path_from_utf8(*value));
    try {
        if (const auto desktop = platform::configured_desktop_dir()) folders.push_back(*desktop);
        folders.push_back(platform::programs_menu_dir());
        if (const auto local = platform::local_app_data()) folders.push_back(*local);
        folders.push_back(platform::default_program_files());
        folders.push_back(settings::data_dir());
        folders.push_back(fs::temp_directory_path());
    } catch (const std::exception&) {  // A folder that cannot be named is not compared with.
    }
    return folders;
}

// A path the record may hold: relative, "/"-separated plain names.
bool _plain(std::string_view relative) { return !platform::detail::plain_parts(relative).empty(); }

std::vector<std::string> _plain_texts(const Value* value) {
    std::vector<std::string> out;
    if (!value || !value->array()) return out;
    for (const Value& item : *value->array())
        if (item.text() && _plain(*item.text())) out.push_back(*item.text());
    return out;
}

bool _present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// The launcher's own files in a game folder that has no record: an install made before records were kept.
Ownership _unrecorded() {
    Ownership owned;
    owned.files = {"Wow.exe", "realmlist.wtf"};
    owned.launcher = {"Data",
                      "Vantorel.exe",
                      "brand",
                      "vantorel/app/web",
                      "Interface/GlueXML/VantorelSession.lua",
                      ".vantorel-verified"};
    return owned;
}

// Lower-cased (A-Z), so that a name on disk and the record's name of it match as Windows matches them.
std::string _key(std::string_view relative) { return ascii_lower(relative); }

// What a game folder's walk after the removal compares entries with, by _key().
struct Plan {
    std::set<std::string> files;    // recorded files: a folder standing there is not the launcher's
    std::set<std::string> trees;    // the launcher's folders and the game-made ones, with all inside
    std::set<std::string> leading;  // folders on the way to either
};

// Names what is left below `folder`: what is not the launcher's goes into `removal.kept` (one entry as
// high up as it can be named, with why it stayed); a file of the launcher's still there is a leftover.
// A mount point or a link met is never entered.
void _walk_left(const fs::path& folder, const std::string& relative, bool in_tree, const Plan& plan,
                int depth, Removal& removal) {
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    std::sort(entries.begin(), entries.end());
    for (const fs::path& entry : entries) {
        const std::string rel = (relative.empty() ? "" : relative + "/") + generic_utf8_of(entry.filename());
        const std::string key = _key(rel);
        // The lock the removal itself holds: its holder deletes it once it lets go.
        if (relative.empty() && key == _key(FOLDER_LOCK)) continue;
        const std::string shown = utf8_of(entry);
        const bool tree = in_tree || plan.trees.count(key) > 0;
        std::error_code status_error;
        const bool is_folder = fs::is_directory(fs::symlink_status(entry, status_error));
        if (platform::is_link_or_junction(entry)) {
            if (tree || plan.files.count(key))
                removal.leftovers = true;  // the launcher's link, which could not be removed
            else
                removal.kept.push_back(shown + " was kept: it is a link, and links are never followed.");
        } else if (platform::is_mount_root(entry)) {
            removal.kept.push_back(shown + " was kept: another file system is mounted there.");
        } else if (tree) {
            if (!is_folder)
                removal.leftovers = true;
            else if (depth < 256)
                _walk_left(entry, rel, true, plan, depth + 1, removal);
        } else if (plan.files.count(key) && !is_folder) {
            removal.leftovers = true;
        } else if (plan.leading.count(key) && is_folder && depth < 256) {
            _walk_left(entry, rel, false, plan, depth + 1, removal);
        } else {
            removal.kept.push_back(shown + " was kept: Vantorel did not put it there.");
        }
    }
}

}  // namespace

std::optional<std::string> path_refusal(std::string_view path) {
    const std::string shown(path);
    if (path.empty()) return "No game folder is recorded, so Vantorel deletes nothing.";
    const fs::path folder = path_from_utf8(path);
    if (path.find('\0') != std::string_view::npos || !folder.is_absolute() ||
        (platform::drive_letter_paths() && !windows_drive(path)))
        return shown +
               " is not a full path, so Vantorel does not use it as a game folder. Choose the folder "
               "again.";
    for (std::string_view part : _parts(path))
        if (part == "." || part == "..")
            return shown +
                   " holds \".\" or \"..\", so it is not clear which folder it names. Choose the folder "
                   "again.";
    return std::nullopt;
}

std::optional<std::string> folder_refusal(std::string_view path) {
    if (auto refusal = path_refusal(path)) return refusal;
    const std::string shown(path);
    const fs::path folder = path_from_utf8(path);
    const std::vector<std::string_view> parts = _parts(path);
    const bool drive_root = platform::drive_letter_paths() ? parts.size() <= 1 : parts.empty();
    if (drive_root || platform::is_mount_root(folder))
        return shown + " is the top of a disk, so it is never a game folder. Choose a folder inside it.";
    // On Linux the folders directly below "/" are the system's own.
    if (!platform::drive_letter_paths() && parts.size() == 1)
        return shown +
               " is one of the system's own folders, so it is never a game folder. Choose a folder "
               "inside it.";
    for (const fs::path& own : _protected_folders()) {
        if (_same(folder, own))
            return shown +
                   " is one of your own or the system's folders, so it is never a game folder. "
                   "Choose a folder inside it.";
        if (_above(folder, own))
            return shown + " holds " + utf8_of(own) +
                   ", so it is never a game folder. Choose a folder of its own for the game.";
    }
    return std::nullopt;
}

bool holds_client(const fs::path& root) {
    std::error_code ec;
    return fs::is_regular_file(root / "Wow.exe", ec) || fs::is_directory(root / "Data", ec);
}

fs::path game_folder_for(const fs::path& chosen) {
    std::error_code ec;
    const bool missing = !_present(chosen);
    // The launcher's own files (a launcher the player put there, or the setup program's folder) leave a
    // folder as good as empty.
    bool empty = !missing && fs::is_directory(fs::symlink_status(chosen, ec));
    for (fs::directory_iterator it(chosen, ec), end; empty && !ec && it != end; it.increment(ec)) {
        const std::string name = ascii_lower(generic_utf8_of(it->path().filename()));
        empty = std::any_of(std::begin(LAUNCHER_NAMES), std::end(LAUNCHER_NAMES),
                            [&](std::string_view own) { return name == own; }) ||
                name.starts_with("unins");
    }
    empty = empty && !ec;
    const bool ours = _present(chosen / std::string(OWNERSHIP_RECORD)) || holds_client(chosen);
    if ((missing || empty || ours) && !folder_refusal(utf8_of(chosen))) return chosen;
    return chosen / std::string(settings::APP);
}

std::optional<Ownership> load_ownership(const fs::path& root) noexcept {
    try {
        const fs::path file = root / std::string(OWNERSHIP_RECORD);
        if (platform::is_link_or_junction(file)) return std::nullopt;
        const std::string text = platform::read_file(file);
        if (text.size() > RECORD_LIMIT) return std::nullopt;
        const std::optional<Value> value = parse_json(text);
        if (!value || !value->object()) return std::nullopt;
        Ownership owned;
        const Value* created = value->find("created");
        owned.created = created && truthy(*created);
        owned.files = _plain_texts(value->find("files"));
        owned.launcher = _plain_texts(value->find("launcher"));
        return owned;
    } catch (...) {
        return std::nullopt;
    }
}

void save_ownership(const fs::path& root, const Ownership& ownership) {
    const Value value = Object{{"created", ownership.created},
                               {"files", Array(ownership.files.begin(), ownership.files.end())},
                               {"launcher", Array(ownership.launcher.begin(), ownership.launcher.end())}};
    platform::write_atomic(root / std::string(OWNERSHIP_RECORD), dump_json(value), ".tmp");
}

std::optional<std::string> removal_refusal(const fs::path& root) {
    const std::string shown = utf8_of(root);
    if (auto refusal = folder_refusal(shown)) return refusal;
    if (platform::is_link_or_junction(root))
        return shown + " is a link, and Vantorel never deletes through a link. Remove the link yourself.";
    if (!_present(root / std::string(OWNERSHIP_RECORD)) && !holds_client(root))
        return shown +
               " holds no game that Vantorel installed (no Wow.exe, no Data folder and no record of "
               "Vantorel's files), so nothing in it is deleted. Remove what you no longer want there "
               "yourself.";
    return std::nullopt;
}

Removal remove_game(const fs::path& root, const std::vector<std::string>& also_owned) noexcept {
    Removal removal;
    try {
        if (auto refusal = removal_refusal(root)) {
            removal.refusal = std::move(refusal);
            return removal;
        }
        const std::optional<Ownership> record = load_ownership(root);
        Ownership owned = record ? *record : _unrecorded();
        for (const std::string& path : also_owned)
            if (_plain(path)) owned.launcher.push_back(path);
        std::vector<std::pair<std::string, platform::Inside>> plan;
        for (const std::string& file : owned.files) plan.emplace_back(file, platform::Inside::File);
        for (const std::string& path : owned.launcher) plan.emplace_back(path, platform::Inside::Tree);
        for (std::string_view folder : GAME_MADE_FOLDERS) plan.emplace_back(folder, platform::Inside::Tree);
        plan.emplace_back(std::string(OWNERSHIP_RECORD), platform::Inside::File);

        std::vector<std::string> folders;
        Plan left;
        for (const auto& [path, what] : plan) {
            platform::remove_inside(root, path, what);
            (what == platform::Inside::File ? left.files : left.trees).insert(_key(path));
            for (std::size_t slash = path.find('/'); slash != std::string::npos;
                 slash = path.find('/', slash + 1)) {
                folders.push_back(path.substr(0, slash));
                left.leading.insert(_key(folders.back()));
            }
        }
        // Folders left empty go, the deepest first; the game folder last.
        const auto depth = [](const std::string& p) { return std::count(p.begin(), p.end(), '/'); };
        std::sort(folders.begin(), folders.end(), [&](const std::string& a, const std::string& b) {
            return depth(a) != depth(b) ? depth(a) > depth(b) : a < b;
        });
        folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
        for (const std::string& folder : folders)
            platform::remove_inside(root, folder, platform::Inside::EmptyFolder);
        std::error_code ec;
        if (fs::is_directory(fs::symlink_status(root, ec)) && fs::is_empty(root, ec) && !ec)
            fs::remove(root, ec);
        if (_present(root)) _walk_left(root, "", false, left, 0, removal);
    } catch (const std::exception&) {
        removal.leftovers = true;
    } catch (...) {
        removal.leftovers = true;
    }
    return removal;
}

}  // namespace vtl::core::machine
