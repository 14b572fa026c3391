// Chunk objects are immutable and named by their digest, so an object already in the store with the
// right length is kept as it is; every new one is read back from its file and checked before it is
// written.
#include "core/delivery/publish.h"

#include <fstream>
#include <set>

#include "platform/fs.h"

namespace vtl::core::delivery {
namespace {

namespace fs = std::filesystem;

bool _stored(const fs::path& object, std::uint64_t length) {
    std::error_code error;
    return fs::file_size(object, error) == length && !error;
}

}  // namespace

PublishReport publish(const fs::path& source, const fs::path& store, const std::vector<Rule>& rules,
                      const std::vector<Component>& components, const BuildProgress& progress) {
    PublishReport report;
    report.manifest = build(source, rules, components, progress);
    const Manifest& manifest = report.manifest;
    // Every launcher refuses a manifest that parse_manifest refuses (a path Windows cannot hold, a
    // ".part" name, two paths that differ only in case), so such a client is refused here, before the
    // store is touched, rather than published.
    parse_manifest(to_json(manifest));
    std::set<std::string> done;
    std::string chunk;
    for (const FileRecord& file : manifest.files) {
        std::ifstream in;
        for (std::size_t i = 0; i < file.chunks.size(); ++i) {
            const std::string& digest = file.chunks[i];
            const std::uint64_t length = chunk_length(file.size, manifest.chunk_size, i);
            const fs::path object = file_below(store, chunk_path(digest));
            if (done.count(digest) || _stored(object, length)) continue;
            if (!in.is_open()) {
                const fs::path path = file_below(source, file.path);
                in.open(path, std::ios::binary);
                if (!in)
                    throw fs::filesystem_error("cannot open", path,
                                               std::make_error_code(std::errc::io_error));
            }
            chunk.resize(static_cast<std::size_t>(length));
            in.seekg(static_cast<std::streamoff>(i * manifest.chunk_size));
            in.read(chunk.data(), static_cast<std::streamsize>(length));
            if (!in || sha256(chunk) != digest)
                throw ChunkError(file.path + " changed while it was being published. Publish again.");
            fs::create_directories(object.parent_path());
            platform::write_atomic(object, chunk, ".tmp");
            done.insert(digest);
            ++report.chunks_written;
            report.bytes_written += length;
        }
    }
    platform::write_atomic(store / "manifest.json", to_json(manifest), ".tmp");
    return report;
}

}  // namespace vtl::core::delivery
