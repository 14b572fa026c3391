// Chunk objects are named by their digest, and an object already in the store is kept only when its
// bytes have that digest: a damaged one would fail every install. The store keeps a record of the
// objects verified (their stamps, as an install folder does), so only new or changed objects are read;
// without a record every object the manifest needs is read once. Every new one (and the replacement of
// a damaged one) is written from the very bytes its digest was taken of, in the one read of its file,
// so an object always holds what its name says.
#include "core/delivery/publish.h"

#include <cstdio>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <system_error>

#include "base/text.h"
#include "core/delivery/verified.h"
#include "platform/fs.h"

namespace vtl::core::delivery {
namespace {

namespace fs = std::filesystem;

// The folder beside the store where new chunk objects wait for the manifest's checks.
constexpr std::string_view INCOMING = ".incoming";
// One file is hashed per thread; a few more threads than cores keep the disk busy while they hash.
constexpr std::size_t BUILD_WORKERS = 8;

// The store's record of verified objects, shared by the build's threads.
class StoreRecord {
public:
    explicit StoreRecord(const fs::path& store) : m_record(load_verified(store)) {}

    // True when `object` holds the chunk: its stamp is the record's, or its bytes have the digest. What
    // was read and found right is entered in the record.
    bool holds(const fs::path& object, const std::string& digest, std::uint64_t length) {
        const std::optional<platform::FileStamp> stamp = platform::file_stamp(object);
        if (!stamp || stamp->size != length) return false;
        const FileRecord as_file{chunk_path(digest), length, digest, "", {}, {}};
        {
            std::scoped_lock lock(m_mutex);
            if (vouches(m_record, as_file, stamp)) return true;
        }
        try {
            if (file_sha256(object) != digest) return false;
        } catch (const std::system_error&) {
            return false;  // An object that cannot be read is written anew.
        }
        if (platform::file_stamp(object) == stamp) enter(object, digest);
        return true;
    }

    // Enters an object as it stands now, holding the chunk `digest`.
    void enter(const fs::path& object, const std::string& digest) {
        const std::optional<platform::FileStamp> stamp = platform::file_stamp(object);
        if (!stamp) return;
        std::scoped_lock lock(m_mutex);
        m_record.files[chunk_path(digest)] = {digest, *stamp, {digest}};
    }

    // Without the record the next publish reads the objects again; nothing else depends on it.
    void save() noexcept {
        try {
            std::scoped_lock lock(m_mutex);
            save_verified(m_record);
        } catch (...) {
        }
    }

private:
    std::mutex m_mutex;  // guards m_record
    Verified m_record;
};

/// A folder made anew in `parent` as "{prefix}{16 hexadecimal digits}", with the rights the parent
/// gives (the objects moved from it into the store keep them); a name already taken is passed over.
fs::path _fresh_folder(const fs::path& parent, const std::string& prefix) {
    std::random_device random;
    for (int attempt = 0; attempt < 32; ++attempt) {
        char digits[17];
        std::snprintf(digits, sizeof digits, "%08x%08x", random(), random());
        const fs::path folder = parent / path_from_utf8(prefix + digits);
        if (fs::create_directory(folder)) return folder;  // false when anything has the name
    }
    throw std::system_error(std::make_error_code(std::errc::file_exists),
                            "no new folder could be made in " + utf8_of(parent));
}

}  // namespace

PublishReport publish(const fs::path& source, const fs::path& store, const std::vector<Rule>& rules,
                      const std::vector<Component>& components, const BuildProgress& progress,
                      const std::string& expires) {
    // The chunks are written from the read that hashes them, on the build's threads, into a folder
    // beside the store; they join the store only once the manifest has passed the launcher's checks.
    // The folder is made anew under a name nobody could have chosen, so that the removals below can only
    // ever take the chunks this publish wrote; an interrupted publish leaves its folder for the publisher.
    fs::path whole = fs::absolute(store).lexically_normal();
    if (!whole.has_filename()) whole = whole.parent_path();  // "store/"
    fs::create_directories(whole.parent_path());
    const fs::path incoming =
        _fresh_folder(whole.parent_path(), utf8_of(whole.filename()) + std::string(INCOMING) + "-");
    std::error_code ignored;
    std::mutex claimed_mutex;  // guards claimed and the report's counts
    std::set<std::string> claimed;
    PublishReport report;
    StoreRecord record(store);
    const ChunkSink sink = [&](const std::string& digest, std::string_view bytes) {
        {
            std::scoped_lock lock(claimed_mutex);
            if (!claimed.insert(digest).second) return;
        }
        if (record.holds(file_below(store, chunk_path(digest)), digest, bytes.size())) return;
        platform::write_atomic(incoming / digest, bytes, ".tmp");
        std::scoped_lock lock(claimed_mutex);
        ++report.chunks_written;
        report.bytes_written += bytes.size();
    };
    try {
        report.manifest = build(source, rules, components, progress, BUILD_WORKERS, sink);
        report.manifest.expires = expires;
        // Every launcher refuses a manifest that parse_manifest refuses (a path Windows cannot hold, a
        // ".part" name, two paths that differ only in case), so such a client is refused here, before
        // the store is touched, rather than published.
        parse_manifest(to_json(report.manifest));
        for (const auto& entry : fs::directory_iterator(incoming)) {
            const std::string digest = entry.path().filename().string();
            if (digest.ends_with(".tmp")) continue;
            const fs::path object = file_below(store, chunk_path(digest));
            fs::create_directories(object.parent_path());
            fs::rename(entry.path(), object);  // over a damaged object, in one step
            record.enter(object, digest);
        }
    } catch (...) {
        fs::remove_all(incoming, ignored);
        throw;
    }
    fs::remove_all(incoming, ignored);
    record.save();
    platform::write_atomic(store / "manifest.json", to_json(report.manifest), ".tmp");
    return report;
}

}  // namespace vtl::core::delivery
