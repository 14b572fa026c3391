// Chunk objects are immutable and named by their digest, so an object already in the store with the
// right length is kept as it is; every new one is written from the very bytes its digest was taken
// of, in the one read of its file, so an object always holds what its name says.
#include "core/delivery/publish.h"

#include <mutex>
#include <set>
#include <string>

#include "platform/fs.h"

namespace vtl::core::delivery {
namespace {

namespace fs = std::filesystem;

// The folder beside the store where new chunk objects wait for the manifest's checks.
constexpr std::string_view INCOMING = ".incoming";
// One file is hashed per thread; a few more threads than cores keep the disk busy while they hash.
constexpr std::size_t BUILD_WORKERS = 8;

bool _stored(const fs::path& object, std::uint64_t length) {
    std::error_code error;
    return fs::file_size(object, error) == length && !error;
}

}  // namespace

PublishReport publish(const fs::path& source, const fs::path& store, const std::vector<Rule>& rules,
                      const std::vector<Component>& components, const BuildProgress& progress) {
    // The chunks are written from the read that hashes them, on the build's threads, into a folder
    // beside the store; they join the store only once the manifest has passed the launcher's checks.
    fs::path whole = fs::absolute(store).lexically_normal();
    if (!whole.has_filename()) whole = whole.parent_path();  // "store/"
    fs::path incoming = whole;
    incoming += std::string(INCOMING);
    std::error_code ignored;
    fs::remove_all(incoming, ignored);  // what an interrupted publish left
    std::mutex claimed_mutex;           // guards claimed and the report's counts
    std::set<std::string> claimed;
    PublishReport report;
    const ChunkSink sink = [&](const std::string& digest, std::string_view bytes) {
        {
            std::scoped_lock lock(claimed_mutex);
            if (!claimed.insert(digest).second) return;
        }
        if (_stored(file_below(store, chunk_path(digest)), bytes.size())) return;
        const fs::path object = incoming / digest;
        fs::create_directories(incoming);
        platform::write_atomic(object, bytes, ".tmp");
        std::scoped_lock lock(claimed_mutex);
        ++report.chunks_written;
        report.bytes_written += bytes.size();
    };
    try {
        report.manifest = build(source, rules, components, progress, BUILD_WORKERS, sink);
        // Every launcher refuses a manifest that parse_manifest refuses (a path Windows cannot hold, a
        // ".part" name, two paths that differ only in case), so such a client is refused here, before
        // the store is touched, rather than published.
        parse_manifest(to_json(report.manifest));
        if (fs::exists(incoming)) {
            for (const auto& entry : fs::directory_iterator(incoming)) {
                const std::string digest = entry.path().filename().string();
                if (digest.ends_with(".tmp")) continue;
                const fs::path object = file_below(store, chunk_path(digest));
                fs::create_directories(object.parent_path());
                fs::rename(entry.path(), object);
            }
        }
    } catch (...) {
        fs::remove_all(incoming, ignored);
        throw;
    }
    fs::remove_all(incoming, ignored);
    platform::write_atomic(store / "manifest.json", to_json(report.manifest), ".tmp");
    return report;
}

}  // namespace vtl::core::delivery
