/*
 * Keeps snapshots of a WTF tree as one JSON record each under "records", with the files' bytes
 * under "objects", named by their SHA-256 so that equal files are stored once. take() locks the
 * store, lets survey() walk the tree and store new bytes, and then either refreshes the latest
 * record of the same game folder or writes a new one and prunes. Objects are written before the
 * record that names them, and records are removed before their objects, so an interruption leaves
 * spare objects behind. Only take() locks by itself here; other callers that change the store need
 * store_lock() around their calls.
 */
#include "core/snapshots/store.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <map>
#include <set>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include "base/errors.h"
#include "base/json.h"
#include "base/text.h"
#include "core/settings/config.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/sha256.h"
#include "platform/tree.h"

namespace vtl::core::snapshots {
namespace {

namespace fs = std::filesystem;

// A record larger than this was not written by us.
constexpr std::uintmax_t MAX_RECORD_BYTES = 256 * 1024 * 1024;

// A file written this close to the walk that recorded it may have been written again within the same
// tick of its write time, so its recorded digest is not trusted for it.
constexpr auto RACY = std::chrono::seconds(2);

// The cutoff is in file clock ticks, like the stamp. For a walk begun at second 1000 it is second
// 998: a file written at 997 may keep its recorded digest, one written at 998 is read again.
std::int64_t _trusted_before(std::int64_t stamp) {
    return stamp - std::chrono::duration_cast<std::filesystem::file_time_type::duration>(RACY).count();
}

fs::path _records(const fs::path& store) { return store / "records"; }
fs::path _objects(const fs::path& store) { return store / "objects"; }

// Ticks count in the file clock's own unit and from its own epoch. They compare with each other,
// but not with the seconds of _now().
std::int64_t _ticks(fs::file_time_type t) { return t.time_since_epoch().count(); }

double _now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Digests are used as file names, so this also keeps separators and dots out of object_path().
// Upper-case digits are refused: to_hex() results are compared as text.
bool _hex_digest(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// An id becomes a file name under "records", and digits and hyphens alone cannot lead out of that
// folder. An id from id_for() has 19 characters, which leaves room for the suffix put_record() may
// add.
bool _safe_id(std::string_view id) {
    return !id.empty() && id.size() <= 64 &&
           std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
}

// A path read from a record passes the same checks as a name from the player: relative, "/" separated,
// no empty, "." or ".." part, nothing Windows would read as a separator or a drive.
bool _safe_relative(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.back() == '/') return false;
    // A NUL inside the path would end it early for system calls that take C strings, so the path
    // checked would not be the path used.
    if (path.find_first_of("\\:") != std::string_view::npos || path.find('\0') != std::string_view::npos)
        return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

std::optional<std::string> _read_small(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    // The size is tested before reading, so an oversized file never gets into memory.
    if (ec || size > MAX_RECORD_BYTES) return std::nullopt;
    try {
        return platform::read_file(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The record files of a store, newest first (ids sort by time).
std::vector<fs::path> _record_files(const fs::path& store) {
    std::vector<fs::path> out;
    std::error_code ec;
    // A store without a "records" folder sets ec at once and gives an empty list, the same as a
    // store with no snapshots.
    for (fs::directory_iterator it(_records(store), ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        if (p.extension() == ".json" && it->is_regular_file(ec)) out.push_back(p);
    }
    std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) { return a > b; });
    return out;
}

std::optional<Snapshot> _load(const fs::path& file) {
    const auto text = _read_small(file);
    if (!text) return std::nullopt;
    auto snapshot = detail::from_record(*text);
    // The id inside must match the file name, so a renamed or copied record counts as damaged.
    // Callers can then build the file's path from the id.
    if (snapshot && utf8_of(file.stem()) != snapshot->id) return std::nullopt;
    return snapshot;
}

std::string _damaged(const fs::path& file) {
    return "The snapshot record " + utf8_of(file.filename()) +
           " is damaged and cannot be restored. Choose another snapshot.";
}

void _store_object(const fs::path& store, const std::string& digest, std::string_view bytes) {
    const fs::path target = object_path(store, digest);
    std::error_code ec;
    // The name is the digest of the bytes, so a file already there stands for the same content and
    // is not written again.
    if (fs::is_regular_file(target, ec)) return;
    fs::create_directories(target.parent_path());
    platform::write_atomic(target, bytes, ".tmp");
}

// Write times and stamps are left out on purpose, so a file saved again unchanged makes no new
// snapshot. Entries are compared by position, which works because survey() sorts by path.
bool _same_content(const std::vector<FileEntry>& a, const std::vector<FileEntry>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const FileEntry& x, const FileEntry& y) {
        return x.path == y.path && x.sha256 == y.sha256;
    });
}

// The fields have no names, so their order must stay in step with from_record() and _stamp_of().
// Unsigned stamp values go through int64: one above its range is stored as a negative number, and
// the cast back in _stamp_of() gives the same bits again.
Value _entry_json(const FileEntry& e) {
    Array fields{e.path, static_cast<std::int64_t>(e.size), e.mtime, e.sha256};
    if (const auto& t = e.stamp)
        fields.push_back(Array{static_cast<std::int64_t>(t->size), t->modified, t->changed,
                               static_cast<std::int64_t>(t->device), static_cast<std::int64_t>(t->id_high),
                               static_cast<std::int64_t>(t->id_low)});
    return fields;
}

std::optional<std::int64_t> _int(const Value& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v.data)) return *i;
    return std::nullopt;
}

// A file's stamp as its record holds it; absent when the record holds none, or not in that form (the
// file is then read again, never trusted).
std::optional<platform::FileStamp> _stamp_of(const Value& v) {
    const Array* fields = v.array();
    if (!fields || fields->size() != 6) return std::nullopt;
    std::int64_t n[6];
    for (std::size_t i = 0; i < 6; ++i) {
        const auto value = _int((*fields)[i]);
        if (!value) return std::nullopt;
        n[i] = *value;
    }
    return platform::FileStamp{static_cast<std::uint64_t>(n[0]),
                               n[1],
                               n[2],
                               static_cast<std::uint64_t>(n[3]),
                               static_cast<std::uint64_t>(n[4]),
                               static_cast<std::uint64_t>(n[5])};
}

// A missing or non-text member becomes empty. from_record() then refuses an empty id or root,
// while an empty reason passes.
std::string _text(const Value* v) {
    const std::string* t = v ? v->text() : nullptr;
    return t ? *t : std::string();
}

}  // namespace

namespace detail {

// Turns Unix seconds into a UTC id with milliseconds: 1700000000.75 gives "20231114-221320-750".
// No C library time call is used, so neither the time zone nor a shared tm buffer plays a part.
std::string id_for(double taken) {
    const auto seconds = static_cast<std::time_t>(taken);
    const int millis = static_cast<int>((taken - static_cast<double>(seconds)) * 1000) % 1000;
    std::tm utc{};
    // A pure calendar computation: the civil date of a day count (Howard Hinnant's algorithm).
    std::int64_t days = seconds / 86400, rest = seconds % 86400;
    // Division rounds towards zero, so times before 1970 need a step back: second -1 gives day 0
    // and rest -1, corrected to day -1 and rest 86399, which is 23:59:59 on 31 December 1969.
    if (rest < 0) rest += 86400, --days;
    // The shift makes years begin on 1 March, which puts the leap day at the end of a year. Day 0
    // (1 January 1970) becomes 719468, which is era 4 with day 135080 inside it.
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t doe = days - era * 146097;
    // Takes out the leap days before dividing by 365. For day 135080 this is (135080 - 92 + 3 - 0)
    // / 365 = 369, and the day of that year comes out as 306.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, and five of them from there have 153 days. Day 306 gives 1532
    // / 153 = 10, and the next lines make that day 1 of month 1.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March year before, so they get one more: 369 + 4 * 400 +
    // 1 = 1970.
    const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    utc.tm_year = static_cast<int>(y - 1900);
    utc.tm_mon = static_cast<int>(m - 1);
    utc.tm_mday = static_cast<int>(d);
    utc.tm_hour = static_cast<int>(rest / 3600);
    utc.tm_min = static_cast<int>(rest % 3600 / 60);
    utc.tm_sec = static_cast<int>(rest % 60);
    char text[96];  // room for any int in every field, so the compiler can see nothing is cut
    // Fixed widths with leading zeros let ids of different milliseconds sort as text in the order
    // of time.
    std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d-%03d", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
    return text;
}

std::string to_record(const Snapshot& s) {
    Array files;
    files.reserve(s.files.size());
    for (const FileEntry& e : s.files) files.push_back(_entry_json(e));
    return dump_json(Object{{"id", s.id},
                            {"taken", s.taken},
                            {"stamp", s.stamp},
                            {"reason", s.reason},
                            {"root", s.root},
                            {"files", std::move(files)}});
}

// Reads back what to_record() writes and checks it as foreign input, since its paths and digests
// later become file names. One bad file entry refuses the whole record, so no snapshot is loaded
// with files silently missing.
std::optional<Snapshot> from_record(std::string_view text) {
    const auto value = parse_json(text);
    if (!value || !value->object()) return std::nullopt;
    Snapshot s;
    s.id = _text(value->find("id"));
    s.reason = _text(value->find("reason"));
    s.root = _text(value->find("root"));
    const Value* taken = value->find("taken");
    const Value* stamp = value->find("stamp");
    const Value* files = value->find("files");
    if (!_safe_id(s.id) || s.root.empty() || !taken || !stamp || !files || !files->array())
        return std::nullopt;
    // A whole number of seconds may come back from JSON as an integer, so both forms are taken.
    if (const auto* d = std::get_if<double>(&taken->data))
        s.taken = *d;
    else if (const auto i = _int(*taken))
        s.taken = static_cast<double>(*i);
    else
        return std::nullopt;
    const auto stamp_ticks = _int(*stamp);
    if (!stamp_ticks) return std::nullopt;
    s.stamp = *stamp_ticks;
    for (const Value& item : *files->array()) {
        const Array* fields = item.array();
        // Records written before stamps were kept have four fields.
        if (!fields || (fields->size() != 4 && fields->size() != 5)) return std::nullopt;
        const std::string* path = (*fields)[0].text();
        const auto size = _int((*fields)[1]);
        const auto mtime = _int((*fields)[2]);
        const std::string* digest = (*fields)[3].text();
        if (!path || !_safe_relative(*path) || !size || *size < 0 || !mtime || !digest ||
            !_hex_digest(*digest))
            return std::nullopt;
        // A fifth field that is no valid stamp costs only the stamp, not the record: survey() then
        // reads the file again instead of reusing its digest.
        s.files.push_back({*path, static_cast<std::uint64_t>(*size), *mtime, *digest,
                           fields->size() == 5 ? _stamp_of((*fields)[4]) : std::nullopt});
    }
    return s;
}

}  // namespace detail

std::uint64_t limit_bytes(const Value& snapshot_limit_mb) {
    const auto* mb = std::get_if<std::int64_t>(&snapshot_limit_mb.data);
    // Anything but an integer from 1 to 1048576 falls back to the default. The upper bound is 2^40
    // bytes, so the multiplication cannot overflow; 500 gives 524288000.
    const std::int64_t chosen = mb && *mb > 0 && *mb <= 1024 * 1024 ? *mb : DEFAULT_LIMIT_MB;
    return static_cast<std::uint64_t>(chosen) * 1024 * 1024;
}

fs::path store_dir() { return settings::data_dir() / "snapshots"; }

fs::path wtf_dir(const fs::path& install_root) { return install_root / "WTF"; }

// The mutex keeps this process's threads apart and the file lock keeps processes apart; the result
// holds both until it is destroyed. One mutex serves all stores and is not recursive, so a thread
// must not call this, or take(), while it holds a StoreLock.
StoreLock store_lock(const fs::path& store) {
    static std::mutex mutex;
    std::unique_lock<std::mutex> local(mutex);
    fs::create_directories(store);
    const fs::path file = store / std::string(STORE_LOCK);
    // The deadline starts once the mutex is held, so STORE_WAIT limits the wait for another
    // process, not for a thread of this one.
    const auto deadline = std::chrono::steady_clock::now() + STORE_WAIT;
    for (;;) {
        if (std::optional<platform::FileLock> shared = platform::FileLock::try_acquire(file))
            return StoreLock{std::move(local), std::move(*shared)};
        if (std::chrono::steady_clock::now() >= deadline)
            throw SnapshotError("Another Vantorel is saving game settings into " + utf8_of(store) +
                                ". Let it finish, then try again.");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // The holder tells no one when it ends.
    }
}

// The first two digits form a subfolder, so "ab12…" lies in objects/ab/ab12…, which spreads the
// files over at most 256 folders. The digest is not checked here; one from outside must pass
// _hex_digest() first.
fs::path object_path(const fs::path& store, std::string_view sha256) {
    return _objects(store) / std::string(sha256.substr(0, 2)) / std::string(sha256);
}

std::optional<std::string> read_object(const fs::path& store, std::string_view sha256) {
    if (!_hex_digest(sha256)) return std::nullopt;
    try {
        std::string bytes = platform::read_file(object_path(store, sha256));
        // The bytes are hashed again, so a copy changed on disk is never handed out. Damaged,
        // missing and unreadable all look the same to the caller.
        if (platform::to_hex(platform::sha256_digest(bytes)) != sha256) return std::nullopt;
        return bytes;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<FileEntry> survey(const fs::path& wtf, const Snapshot* previous, const fs::path* store,
                              std::int64_t& stamp, std::vector<std::string>& skipped, std::size_t* stored) {
    // Read before the walk starts, so a file written during the walk has a write time after the
    // next survey's cutoff and is read again then.
    stamp = _ticks(fs::file_time_type::clock::now());
    std::map<std::string, const FileEntry*> known;
    std::int64_t trusted_before = 0;
    if (previous) {
        // The map points into previous->files, which must stay unchanged until the walk is over.
        for (const FileEntry& e : previous->files) known.emplace(e.path, &e);
        trusted_before = _trusted_before(previous->stamp);
    }
    std::vector<FileEntry> files;
    std::error_code ec;
    fs::recursive_directory_iterator it(wtf, fs::directory_options::none, ec);
    if (ec) throw std::system_error(ec, "list " + utf8_of(wtf));
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) {
            skipped.push_back("A folder inside " + utf8_of(wtf) +
                              " could not be read, so it is not in the snapshot.");
            ec.clear();
            continue;
        }
        const fs::directory_entry& entry = *it;
        std::error_code status_ec;
        const fs::file_status status = entry.symlink_status(status_ec);
        // symlink_status() looks at the link and not at its target, so links are neither recorded
        // nor entered. The snapshot then holds only what really lies in the tree.
        if (status_ec || fs::is_symlink(status)) {
            if (fs::is_directory(status)) it.disable_recursion_pending();
            continue;
        }
        if (fs::is_directory(status)) {
            // A junction can pass as an ordinary directory, so it is asked about separately.
            // Entering one would record files from outside WTF.
            if (platform::is_link_or_junction(entry.path())) it.disable_recursion_pending();
            continue;
        }
        if (!fs::is_regular_file(status)) continue;
        const std::string rel = generic_utf8_of(entry.path().lexically_relative(wtf));
        FileEntry file{rel, 0, 0, {}};
        std::error_code stat_ec;
        file.size = entry.file_size(stat_ec);
        const auto written = entry.last_write_time(stat_ec);
        if (stat_ec) {
            skipped.push_back(utf8_of(entry.path()) + " could not be read, so it is not in the snapshot.");
            continue;
        }
        file.mtime = _ticks(written);
        // The installer's test of a verified file: the whole stamp, identity included, as recorded.
        file.stamp = platform::file_stamp(entry.path());
        const auto match = known.find(rel);
        // The old digest is reused only when size, write time and stamp all agree and the write
        // time lies before the cutoff. A file without a stamp, now or in the record, is always
        // read.
        if (match != known.end() && match->second->size == file.size && match->second->mtime == file.mtime &&
            file.mtime < trusted_before && file.stamp && match->second->stamp == file.stamp) {
            std::error_code object_ec;
            // With a store given, the object must also still be there. Otherwise the file is read
            // after all, which puts its bytes back.
            if (!store || fs::is_regular_file(object_path(*store, match->second->sha256), object_ec)) {
                file.sha256 = match->second->sha256;
                files.push_back(std::move(file));
                continue;
            }
        }
        std::string bytes;
        try {
            bytes = platform::read_file(entry.path());
        } catch (const std::exception&) {  // Gone since the listing, or held by the game.
            skipped.push_back(utf8_of(entry.path()) + " could not be read, so it is not in the snapshot.");
            continue;
        }
        // A file written while it was read is read again next time.
        if (platform::file_stamp(entry.path()) != file.stamp ||
            (file.stamp && file.stamp->size != bytes.size()))
            file.stamp.reset();
        // The size from the listing may be out of date, so size and digest are both taken from the
        // bytes just read.
        file.size = bytes.size();
        file.sha256 = platform::to_hex(platform::sha256_digest(bytes));
        if (store) {
            std::error_code object_ec;
            // Asked before storing, since afterwards the object exists in any case. `stored` thus
            // counts new objects, not files.
            const bool had = fs::is_regular_file(object_path(*store, file.sha256), object_ec);
            _store_object(*store, file.sha256, bytes);  // A store that cannot be written fails the snapshot.
            if (!had && stored) ++*stored;
        }
        files.push_back(std::move(file));
    }
    // The walk's order is up to the file system. take() compares two lists by position, so without
    // a fixed order equal trees could look different.
    std::sort(files.begin(), files.end(),
              [](const FileEntry& a, const FileEntry& b) { return a.path < b.path; });
    return files;
}

Taken take(const fs::path& store, const fs::path& install_root, std::string_view reason,
           std::uint64_t limit_bytes) {
    const StoreLock lock = store_lock(store);
    Taken taken;
    const fs::path wtf = wtf_dir(install_root);
    std::error_code ec;
    // No WTF folder, or a link in its place, is not an error: the result has an empty id, which
    // restore() takes to mean that there is no record of the tree.
    if (!fs::is_directory(wtf, ec) || platform::is_link_or_junction(wtf)) return taken;
    const auto previous = latest(store, install_root);
    std::int64_t stamp = 0;
    std::vector<FileEntry> files =
        survey(wtf, previous ? &*previous : nullptr, &store, stamp, taken.skipped, &taken.stored);
    if (previous && _same_content(previous->files, files)) {
        // The caller gets the id of the snapshot that already holds this content, so the undo id
        // of a restore can be an older snapshot.
        taken.id = previous->id;
        taken.unchanged = true;
        const std::int64_t trusted = _trusted_before(previous->stamp);
        // Files written after the old record's cutoff would be read on each later take, even with
        // nothing else changed. Moving the record's stamp forward ends that. `taken` stays as it
        // was, so the id remains valid.
        const bool any_racy =
            std::any_of(files.begin(), files.end(), [&](const FileEntry& e) { return e.mtime >= trusted; });
        if (previous->files != files || any_racy) {
            // The same settings: the record only learns the files' new write times and the later walk,
            // so that the next snapshot reads none of them.
            Snapshot refreshed = *previous;
            refreshed.files = std::move(files);
            refreshed.stamp = stamp;
            platform::write_atomic(_records(store) / (refreshed.id + ".json"), detail::to_record(refreshed));
        }
        return taken;
    }
    Snapshot snapshot;
    snapshot.taken = _now();
    snapshot.stamp = stamp;
    snapshot.reason = std::string(reason);
    snapshot.root = utf8_of(install_root);
    snapshot.files = std::move(files);
    // Copied out here because the next line moves the snapshot away.
    const double now = snapshot.taken;
    taken.id = put_record(store, std::move(snapshot));
    // Pruning must follow the record. Before it, no record names the objects survey() has just
    // added, and they would be removed as unused.
    prune(store, limit_bytes, now);
    return taken;
}

// An object no record names is removed by the next prune(), so hold store_lock() from here until
// put_record() has written the record.
std::string put_object(const fs::path& store, std::string_view bytes) {
    std::string digest = platform::to_hex(platform::sha256_digest(bytes));
    _store_object(store, digest, bytes);
    return digest;
}

std::string put_record(const fs::path& store, Snapshot snapshot) {
    std::error_code ec;
    snapshot.id = detail::id_for(snapshot.taken);
    // Replaces any id the caller has set. A second snapshot in the same millisecond gets "-1"
    // after the id, the next "-2", so no record is overwritten.
    for (int n = 1; fs::exists(_records(store) / (snapshot.id + ".json"), ec); ++n)
        snapshot.id = detail::id_for(snapshot.taken) + "-" + std::to_string(n);
    fs::create_directories(_records(store));
    platform::write_atomic(_records(store) / (snapshot.id + ".json"), detail::to_record(snapshot));
    return snapshot.id;
}

// Removes only the record; its objects stay on disk until the next prune(). An id that is
// malformed or no longer there is passed over.
void drop(const fs::path& store, std::string_view id) {
    if (!_safe_id(id)) return;
    std::error_code ec;
    fs::remove(_records(store) / (std::string(id) + ".json"), ec);
}

Listing list(const fs::path& store) {
    Listing listing;
    try {
        for (const fs::path& file : _record_files(store)) {
            if (auto snapshot = _load(file))
                listing.snapshots.push_back(std::move(*snapshot));
            else
                listing.damaged.push_back(_damaged(file));
        }
    } catch (const std::exception&) {  // No memory for a pathological store: what was read stands.
    }
    return listing;
}

std::optional<Snapshot> find(const fs::path& store, std::string_view id) {
    if (!_safe_id(id)) return std::nullopt;
    try {
        return _load(_records(store) / (std::string(id) + ".json"));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<Snapshot> latest(const fs::path& store, const fs::path& install_root) {
    // Roots compare as exact text, so another spelling of the same folder counts as another game
    // folder. Damaged records are skipped, and an older sound one is used instead.
    const std::string root = utf8_of(install_root);
    try {
        for (const fs::path& file : _record_files(store))
            if (auto snapshot = _load(file); snapshot && snapshot->root == root) return snapshot;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

void prune(const fs::path& store, std::uint64_t limit_bytes, double now) {
    try {
        struct Kept {
            fs::path file;
            Snapshot snapshot;
            std::uint64_t record_bytes;
            bool keep = false;
        };
        std::vector<Kept> all;
        for (const fs::path& file : _record_files(store)) {
            std::error_code ec;
            const auto bytes = fs::file_size(file, ec);
            // Damaged records do not enter `all`, so they take no place among the kept ones and
            // their files stay for list() to report.
            if (auto snapshot = _load(file)) all.push_back({file, std::move(*snapshot), ec ? 0 : bytes});
        }
        // The newest KEEP_LAST, and the newest of each local day of the last KEEP_DAYS.
        std::set<std::tuple<int, int, int>> days;
        // `all` runs from newest to oldest, so the first snapshot met for a day is that day's
        // newest, and insert() succeeds only for it. Both rules count over the whole store,
        // whatever game folder a snapshot came from.
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (i < KEEP_LAST) all[i].keep = true;
            if (now - all[i].snapshot.taken > KEEP_DAYS * 86400.0) continue;
            const std::tm day = platform::local_time(static_cast<std::time_t>(all[i].snapshot.taken));
            if (days.insert({day.tm_year, day.tm_mon, day.tm_mday}).second) all[i].keep = true;
        }
        // Within the limit: the newest first, until one no longer fits; it and everything older go.
        std::set<std::string> referenced;
        std::uint64_t total = 0;
        bool full = false;
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (!all[i].keep) continue;
            if (full) {
                all[i].keep = false;
                continue;
            }
            // A snapshot costs its record plus the objects no newer kept snapshot has. With a
            // limit of 100, a newest of 65 fits, and one adding 25 makes 90; a third adding 15
            // would reach 105, so it goes and so do all older ones.
            std::uint64_t added = all[i].record_bytes;
            std::set<std::string> mine;
            // `mine` counts a digest once even when several files of the snapshot share it.
            for (const FileEntry& e : all[i].snapshot.files)
                if (!referenced.count(e.sha256) && mine.insert(e.sha256).second) added += e.size;
            // While the total is 0 the test cannot fail, so the newest snapshot stays even when it
            // alone is over the limit.
            if (total + added > limit_bytes && total > 0) {
                full = true;
                all[i].keep = false;
                continue;
            }
            total += added;
            referenced.insert(mine.begin(), mine.end());
        }
        // Records go first: if the work stops in between, some objects are left without a record,
        // and the next prune removes them.
        for (const Kept& k : all) {
            std::error_code ec;
            if (!k.keep) fs::remove(k.file, ec);
        }
        std::error_code ec;
        for (fs::directory_iterator dir(_objects(store), ec), end; !ec && dir != end; dir.increment(ec)) {
            std::error_code inner;
            for (fs::directory_iterator obj(dir->path(), inner), stop; !inner && obj != stop;
                 obj.increment(inner)) {
                const std::string name = utf8_of(obj->path().filename());
                std::error_code gone;
                // Any regular file here whose name is not a referenced digest goes, including one
                // that is no digest at all. Links are left alone, and emptied subfolders stay.
                if (!referenced.count(name) && !platform::is_link_or_junction(obj->path()) &&
                    obj->is_regular_file(gone))
                    fs::remove(obj->path(), gone);
            }
        }
    } catch (const std::exception&) {  // Nothing removed that is still needed; the next snapshot tries again.
    }
}

// Counts every regular file in the store, records and lock file included. It takes no lock, and an
// error ends the walk with the sum so far, so the result can be too low.
std::uint64_t store_bytes(const fs::path& store) {
    std::uint64_t total = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(store, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code size_ec;
        if (it->is_regular_file(size_ec)) {
            const auto size = it->file_size(size_ec);
            if (!size_ec) total += size;
        }
    }
    return total;
}

}  // namespace vtl::core::snapshots
