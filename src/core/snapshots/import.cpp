#include "core/snapshots/import.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/addons/catalogue.h"
#include "core/addons/zip_reader.h"
#include "core/settings/config.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace vtl::core::snapshots {
namespace {

namespace fs = std::filesystem;
using addons::ZipMember;
using addons::ZipReader;

// The deepest and longest member name a WTF tree has reason for (Account/A/Realm/Character/... is six).
constexpr std::size_t MAX_DEPTH = 32;
constexpr std::size_t MAX_NAME_BYTES = 1024;

// Sentences end with what the player does next; every refusal of a member leaves the game folder as it was.
constexpr std::string_view CHOOSE_OURS =
    ", so nothing was imported. Choose a copy the launcher made of your "
    "settings (\"Vantorel settings ….zip\").";

std::string _mb(std::uint64_t bytes) {
    return std::to_string((bytes + 1024 * 1024 - 1) / (1024 * 1024)) + " MB";
}

// A member to write: the archive's member and its path below WTF.
struct Planned {
    const ZipMember* member;
    std::string path;
};

// The name of a member as a path below WTF, when it is one: "/" separated (some tools write "\"), every
// part one name that means the same on Windows, not too deep or long. `strip`: the members sit below "WTF/".
std::optional<std::string> _below_wtf(std::string name, bool strip) {
    std::replace(name.begin(), name.end(), '\\', '/');
    if (name.ends_with('/')) name.pop_back();
    if (strip) name = name.size() > 4 ? name.substr(4) : std::string();
    if (name.empty() || name.size() > MAX_NAME_BYTES || !is_utf8(name)) return std::nullopt;
    const std::vector<std::string> parts = path_parts(name);
    if (parts.size() > MAX_DEPTH || !std::all_of(parts.begin(), parts.end(), addons::detail::safe_name))
        return std::nullopt;
    return name;
}

bool _under_wtf_folder(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return ascii_lower(name).starts_with("wtf/");
}

// Every member checked and placed, before anything is read or written.
std::vector<Planned> _plan(const ZipReader& zip, const std::string& shown) {
    const std::vector<ZipMember>& members = zip.members();
    if (members.size() > MAX_IMPORT_FILES)
        throw SnapshotError(shown + " holds more than the " + std::to_string(MAX_IMPORT_FILES) +
                            " files a copy of game settings may have" + std::string(CHOOSE_OURS));
    // The export writes the tree's own paths; a ZIP made of the folder itself has them below "WTF/".
    const bool strip = std::any_of(members.begin(), members.end(),
                                   [](const ZipMember& m) { return !m.name.ends_with('/'); }) &&
                       std::all_of(members.begin(), members.end(), [](const ZipMember& m) {
                           return _under_wtf_folder(m.name) || ascii_lower(m.name) == "wtf/";
                       });
    std::vector<Planned> planned;
    std::set<std::string> files, folders;  // lower-cased: the game and Windows take "A" and "a" for one name
    std::uint64_t unpacked = 0;
    for (const ZipMember& member : members) {
        if (member.link)
            throw SnapshotError(shown + " holds a link (" + member.name + "), which is never imported" +
                                std::string(CHOOSE_OURS));
        const bool folder = member.name.ends_with('/') || member.name.ends_with('\\');
        if (folder && strip && ascii_lower(member.name).size() <= 4) continue;  // "WTF/" itself
        const std::optional<std::string> path = _below_wtf(member.name, strip);
        if (!path)
            throw SnapshotError(shown + " holds " + member.name +
                                ", a name that is not a file inside the WTF folder" +
                                std::string(CHOOSE_OURS));
        const std::string lower = ascii_lower(*path);
        const std::vector<std::string> parts = path_parts(lower);
        std::string above;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            above += (i ? "/" : "") + parts[i];
            folders.insert(above);
            if (files.count(above))
                throw SnapshotError(shown + " holds " + member.name + " inside a file of the same name" +
                                    std::string(CHOOSE_OURS));
        }
        if (folder) {
            if (files.count(lower))
                throw SnapshotError(shown + " holds " + member.name + " both as a file and as a folder" +
                                    std::string(CHOOSE_OURS));
            folders.insert(lower);
            continue;
        }
        if (!files.insert(lower).second)
            throw SnapshotError(shown + " holds " + member.name +
                                " twice (the game takes names that differ only in case for one)" +
                                std::string(CHOOSE_OURS));
        if (folders.count(lower))
            throw SnapshotError(shown + " holds " + member.name + " both as a file and as a folder" +
                                std::string(CHOOSE_OURS));
        unpacked += member.size;
        if (unpacked > MAX_IMPORT_BYTES)
            throw SnapshotError(shown + " unpacks to more than the " + _mb(MAX_IMPORT_BYTES) +
                                " a copy of game settings may take" + std::string(CHOOSE_OURS));
        planned.push_back({&member, *path});
    }
    return planned;
}

// The nearest folder that exists on the way to `path`, to ask its disk for room.
fs::path _existing(fs::path path) {
    std::error_code ec;
    while (!path.empty() && !fs::exists(path, ec) && path.has_relative_path()) path = path.parent_path();
    return path;
}

void _check_room(const fs::path& store, const fs::path& install_root, std::uint64_t bytes,
                 const std::string& shown) {
    for (const fs::path& on : {_existing(store), install_root}) {
        std::error_code ec;
        const fs::space_info space = fs::space(on, ec);
        if (!ec && space.available < bytes)
            throw SnapshotError("There is not enough free space on the disk of " + utf8_of(on) + " for " +
                                shown + ", which unpacks to " + _mb(bytes) +
                                ". Free some space, then import it again.");
    }
}

std::string _read_zip(const fs::path& zip, const std::string& shown) {
    if (shown.empty() || !zip.is_absolute())
        throw SnapshotError(
            (shown.empty() ? std::string("No ZIP was named") : shown + " is not a full path") +
            ". Type the full path of the ZIP with your settings, then import it.");
    std::error_code ec;
    const fs::file_status status = fs::status(zip, ec);
    if (!fs::exists(status))
        throw SnapshotError(shown + " does not exist. Check the path of the ZIP, then import it again.");
    if (!fs::is_regular_file(status))
        throw SnapshotError(shown + " is not a file. Type the path of the ZIP itself, then import it.");
    const auto size = fs::file_size(zip, ec);
    if (ec || size > MAX_IMPORT_ZIP_BYTES)
        throw SnapshotError(shown + " is larger than the " + _mb(MAX_IMPORT_ZIP_BYTES) +
                            " a copy of game settings may be" + std::string(CHOOSE_OURS));
    try {
        return platform::read_file(zip);
    } catch (const std::exception&) {
        throw SnapshotError(shown +
                            " could not be read. Close the program that holds it, then import it again.");
    }
}

double _now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The ZIP's files as a snapshot record of their own; answers its id. The entries carry no write time
// (and the record no walk), so that the next snapshot trusts none of them and reads every file.
std::string _record(const ZipReader& zip, const std::vector<Planned>& planned, const fs::path& store,
                    const fs::path& install_root, const std::string& shown) {
    const StoreLock lock = store_lock(store);
    Snapshot snapshot;
    snapshot.taken = _now();
    snapshot.reason = std::string(IMPORT_REASON);
    snapshot.root = utf8_of(install_root);
    for (const Planned& p : planned) {
        std::string bytes;
        try {
            bytes = zip.read(*p.member);
        } catch (const ArchiveError&) {
            throw SnapshotError(shown + " is damaged (" + p.member->name + " cannot be unpacked)" +
                                std::string(CHOOSE_OURS));
        }
        try {
            snapshot.files.push_back({p.path, bytes.size(), 0, put_object(store, bytes)});
        } catch (const std::exception&) {
            throw SnapshotError("The settings in " + shown + " could not be saved into " + utf8_of(store) +
                                ". Free some space on the disk, then import it again.");
        }
    }
    std::sort(snapshot.files.begin(), snapshot.files.end(),
              [](const FileEntry& a, const FileEntry& b) { return a.path < b.path; });
    try {
        return put_record(store, std::move(snapshot));
    } catch (const std::exception&) {
        throw SnapshotError("The settings in " + shown + " could not be saved into " + utf8_of(store) +
                            ". Free some space on the disk, then import it again.");
    }
}

// Removes the record of an import that was refused. A store kept busy keeps it: one snapshot more, which
// the retention drops in time.
void _forget(const fs::path& store, const std::string& id) {
    try {
        const StoreLock lock = store_lock(store);
        drop(store, id);
    } catch (const std::exception&) {
    }
}

}  // namespace

Restored import_settings(const fs::path& zip, const fs::path& store, const fs::path& install_root,
                         const Scope& scope, std::uint64_t limit_bytes) {
    check_scope(scope);
    const std::string shown = utf8_of(zip);
    const std::string bytes = _read_zip(zip, shown);
    if (platform::program_running(settings::game_exe(install_root)))
        throw SnapshotError(shown + " was not imported: the game is running from " + utf8_of(install_root) +
                            ". Close the game, then restore.");
    std::optional<ZipReader> reader;
    try {
        reader.emplace(bytes);
    } catch (const ArchiveError&) {
        throw SnapshotError(shown + " is not a ZIP archive, or it is damaged" + std::string(CHOOSE_OURS));
    }
    const std::vector<Planned> planned = _plan(*reader, shown);
    if (planned.empty()) throw SnapshotError(shown + " holds no game settings" + std::string(CHOOSE_OURS));
    if (std::none_of(planned.begin(), planned.end(),
                     [&](const Planned& p) { return in_scope(p.path, scope); }))
        throw SnapshotError(shown + " holds nothing for " + scope_text(scope) +
                            ", so nothing was imported. Choose another part to import.");
    std::uint64_t unpacked = 0;
    for (const Planned& p : planned) unpacked += p.member->size;
    _check_room(store, install_root, unpacked, shown);

    const std::string id = _record(*reader, planned, store, install_root, shown);
    try {
        return restore(store, install_root, id, scope, limit_bytes);
    } catch (const SnapshotError& e) {
        // Refused before anything changed (the game started meanwhile): the import leaves no trace.
        _forget(store, id);
        throw SnapshotError(shown + " was not imported. " + e.what());
    } catch (const std::exception&) {
        // The snapshot of the tree as it is now could not be written: restore() changed nothing.
        _forget(store, id);
        throw SnapshotError(shown +
                            " was not imported: your settings as they are now could not be saved "
                            "first into " +
                            utf8_of(store) + ". Free some space on the disk, then import it again.");
    }
}

fs::path latest_export(const fs::path& folder) {
    fs::path newest;
    fs::file_time_type newest_time{};
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = utf8_of(it->path().filename());
        std::error_code inner;
        if (!name.starts_with("Vantorel settings ") || !ascii_lower(name).ends_with(".zip") ||
            !it->is_regular_file(inner) || it->is_symlink(inner))
            continue;
        const auto written = it->last_write_time(inner);
        if (!inner && (newest.empty() || written > newest_time)) {
            newest = it->path();
            newest_time = written;
        }
    }
    return newest;
}

}  // namespace vtl::core::snapshots
