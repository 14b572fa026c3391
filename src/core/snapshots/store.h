// Snapshots of a game folder's WTF tree (the player's settings): each file's bytes stored once by their
// SHA-256 under the per-user data folder, one small JSON record per snapshot, and the retention that
// keeps the store within its limit. Any thread; every change of a store goes through store_lock(),
// which also keeps out the other launchers and tools of the user; reading records needs no lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "platform/fs.h"
#include "platform/lock.h"

namespace vtl::core::snapshots {

/// The newest snapshots kept whatever their age, and the days back for which the newest of each day is kept.
inline constexpr std::size_t KEEP_LAST = 20;
inline constexpr int KEEP_DAYS = 30;
/// The default of the setting snapshot_limit_mb: what the store may hold, in MiB.
inline constexpr std::int64_t DEFAULT_LIMIT_MB = 500;

/// One file of a snapshot.
struct FileEntry {
    std::string path;  // below WTF, "/" separated, as spelled on disk
    std::uint64_t size = 0;
    std::int64_t mtime = 0;  // the file's last write time, in the file clock's own ticks
    std::string sha256;      // of its bytes, lower-case hexadecimal; the name of its object
    // What the file system said of the file when its bytes were read (size, times and identity): a
    // file written since, or replaced by another with the same size and time, has another stamp.
    // Absent when it could not be had, or the file changed while it was read.
    std::optional<platform::FileStamp> stamp = std::nullopt;

    friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

/// One snapshot: when, why, of which game folder, and every file of its WTF tree, sorted by path.
struct Snapshot {
    std::string id;          // also the record's file name without ".json"; ids sort by time
    double taken = 0;        // seconds since 1970-01-01 00:00 UTC
    std::int64_t stamp = 0;  // the file clock when the tree was walked (see survey)
    std::string
        reason;        // "play", "addon_install", "addon_update", "addon_remove", "restore", "uninstall", ...
    std::string root;  // the game folder, UTF-8
    std::vector<FileEntry> files;
};

/// The store's snapshots, newest first, and a sentence for each record that could not be read.
struct Listing {
    std::vector<Snapshot> snapshots;
    std::vector<std::string> damaged;
};

/// What a snapshot took: its id (empty when the game folder has no WTF folder), whether the tree was
/// the same as in the latest snapshot of that folder (no new record then: `id` is that one's), how many
/// files brought bytes the store lacked, and a sentence for each file that could not be read.
struct Taken {
    std::string id;
    bool unchanged = false;
    std::size_t stored = 0;
    std::vector<std::string> skipped;
};

/// The setting snapshot_limit_mb in bytes: a whole number of MiB above zero, else DEFAULT_LIMIT_MB.
std::uint64_t limit_bytes(const Value& snapshot_limit_mb);

/// The store in the per-user data folder: data_dir()/snapshots.
std::filesystem::path store_dir();

/// The WTF folder of a game folder.
std::filesystem::path wtf_dir(const std::filesystem::path& install_root);

/// The store's lock file, the launcher's own; it stays in the store.
inline constexpr std::string_view STORE_LOCK = ".vantorel-lock";
/// How long a change of the store waits for another process to finish its own.
inline constexpr std::chrono::seconds STORE_WAIT{5};

/// The lock held by a change of a store: this process's threads one at a time, and the lock file that
/// keeps out every other process (a snapshot stores its objects before its record names them, so a
/// pruning elsewhere in between would take them).
struct StoreLock {
    std::unique_lock<std::mutex> local;
    platform::FileLock shared;
};

/// Takes the lock that serialises every change of `store` (a snapshot, a pruning, a restore, an
/// import), creating the store's folder when missing; waits at most STORE_WAIT for another process.
/// Throws SnapshotError, a sentence naming the store, when another process keeps it that long, and
/// std::system_error (or filesystem_error) when the store or its lock file cannot be made.
StoreLock store_lock(const std::filesystem::path& store);

/// Walks the WTF tree (links never followed, never entered) and gives every regular file with its
/// digest, sorted by path. A file whose size, write time and stamp (its identity among them) match
/// `previous` (written well before `previous` was taken) keeps its digest without being read; every other
/// file is read and hashed, and with `store` set its bytes are written to the store when it lacks them. Files
/// that cannot be read are left out with a sentence in `skipped`. `stamp` receives the file clock at the
/// walk's start. Throws std::system_error when the WTF folder itself cannot be listed.
std::vector<FileEntry> survey(const std::filesystem::path& wtf, const Snapshot* previous,
                              const std::filesystem::path* store, std::int64_t& stamp,
                              std::vector<std::string>& skipped, std::size_t* stored = nullptr);

/// Takes a snapshot of the WTF tree of `install_root` into `store`, then prunes the store to
/// `limit_bytes`. Takes store_lock() itself. Throws SnapshotError when another process keeps the store
/// busy, std::system_error (or filesystem_error) when the store cannot be written; nothing the player has is
/// touched either way.
Taken take(const std::filesystem::path& store, const std::filesystem::path& install_root,
           std::string_view reason, std::uint64_t limit_bytes);

/// Stores `bytes` as an object unless the store holds them already; answers their digest. Call under
/// store_lock(). Throws std::system_error (or filesystem_error) when the store cannot be written.
std::string put_object(const std::filesystem::path& store, std::string_view bytes);

/// Writes `snapshot` as a new record under an id made from `snapshot.taken`, unique in the store (its
/// `id` is ignored); answers that id. Its objects must be in the store. Call under store_lock(). Throws
/// std::system_error (or filesystem_error) when the store cannot be written.
std::string put_record(const std::filesystem::path& store, Snapshot snapshot);

/// Removes the record `id`; the objects only it named go with the next pruning. Call under
/// store_lock(). Never throws.
void drop(const std::filesystem::path& store, std::string_view id);

/// Every record of the store, newest first; a record that is not a snapshot is named in `damaged`.
/// Never throws.
Listing list(const std::filesystem::path& store);

/// The snapshot with that id; absent when there is none or its record is damaged. Never throws.
std::optional<Snapshot> find(const std::filesystem::path& store, std::string_view id);

/// The newest readable snapshot of `install_root`; absent when there is none. Never throws.
std::optional<Snapshot> latest(const std::filesystem::path& store, const std::filesystem::path& install_root);

/// The path of the object holding the bytes of `sha256`.
std::filesystem::path object_path(const std::filesystem::path& store, std::string_view sha256);

/// The bytes of an object after checking them against their digest; absent when the object is missing
/// or damaged (its bytes no longer hash to its name). Never throws.
std::optional<std::string> read_object(const std::filesystem::path& store, std::string_view sha256);

/// Keeps the newest KEEP_LAST snapshots and the newest of each of the last KEEP_DAYS local days, then
/// drops the oldest of those (never the newest one) while the objects and records they need exceed
/// `limit_bytes`; removes the records not kept and every object no kept record names. Damaged records
/// stay. Call under store_lock(). Never throws; what cannot be removed stays.
void prune(const std::filesystem::path& store, std::uint64_t limit_bytes, double now);

/// The store's size in bytes: every object and record. Never throws.
std::uint64_t store_bytes(const std::filesystem::path& store);

namespace detail {
/// The id of a snapshot taken at `taken` (seconds since 1970), sortable by time: "20270102-030637-123".
std::string id_for(double taken);
/// Record files and back; absent when the text is not a snapshot record.
std::string to_record(const Snapshot& snapshot);
std::optional<Snapshot> from_record(std::string_view text);
}  // namespace detail

}  // namespace vtl::core::snapshots
