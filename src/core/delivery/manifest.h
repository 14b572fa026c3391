// The manifest record, chunk addressing and file hashing shared by the publisher and the installer.
// Plain functions; all of them may be called from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/json.h"

namespace vtl {
class CancelFlag;
}

namespace vtl::core::delivery {

/// The chunk size of every manifest the builder makes (8 MiB).
inline constexpr std::uint64_t CHUNK = 8'388'608;
/// The format version written into every manifest.
inline constexpr int MANIFEST_VERSION = 1;
/// The largest chunk size a manifest may name: a chunk is held in memory whole by each worker.
inline constexpr std::uint64_t MAX_CHUNK_SIZE = 64 * 1024 * 1024;

/// What a manifest may be at most: far above any real client's (about 30 000 files make a few MiB),
/// low enough that a hostile one is refused before it is parsed.
inline constexpr JsonLimits MANIFEST_LIMITS{.max_bytes = 64 * 1024 * 1024, .max_depth = 64};

/// A manifest that cannot be trusted: not JSON, a field missing or of the wrong type, digests or
/// chunk lists that cannot be right, or a path that would leave the install folder.
class ManifestError final : public Error {
public:
    explicit ManifestError(const std::string& detail) : Error("The manifest is not valid: " + detail + ".") {}
    std::string_view kind() const noexcept override { return "ManifestError"; }
};

struct FileRecord {
    std::string path;  // relative to the install folder, "/" separated
    std::uint64_t size = 0;
    std::string sha256;  // digest of the whole file
    std::string component;
    std::vector<std::string> chunks;  // chunk digests in file order
    std::optional<bool> verify;       // read only by plan(); absent means true
};

/// A publisher's component record. Fields other than id, files and bytes are kept as they came,
/// in their order, as the text of one JSON object (for example {"name":"Base game","optional":false}).
struct Component {
    std::string id;
    std::string extra = "{}";
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    /// The names of the record's fields in the order the publisher wrote them; written back in that
    /// order, with id first and files and bytes last where the publisher did not place them.
    std::vector<std::string> order = {};
};

struct Totals {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::uint64_t chunks = 0;
    std::uint64_t chunk_bytes = 0;
    std::uint64_t excluded = 0;
};

struct Manifest {
    std::int64_t manifest_version = MANIFEST_VERSION;
    std::string realm = "Vantorel";
    std::string version;  // the publish stamp, "%Y.%m.%d.%H%M" in the build machine's local time
    double created = 0;   // seconds since 1970-01-01 UTC
    std::string expires;  // "2027-01-31T18:00:00Z" (UTC): refused from then on; empty: never
    std::uint64_t chunk_size = CHUNK;
    std::vector<Component> components;
    Totals totals;
    std::vector<FileRecord> files;  // sorted by path compared in lower case
};

/// What hash_file learns from one read of a file.
struct FileHash {
    std::uint64_t size = 0;
    std::vector<std::string> chunks;
    std::string sha256;
};

/// The digest of `data` as 64 lower-case hexadecimal characters.
std::string sha256(std::string_view data);

/// The object path of a chunk: "chunks/{first two characters}/{digest}".
std::string chunk_path(std::string_view digest);

/// The length of chunk `index` of a file of `size` bytes: min(chunk_size, size - index * chunk_size).
std::uint64_t chunk_length(std::uint64_t size, std::uint64_t chunk_size, std::size_t index);

/// Handed each chunk of a file as it is hashed: its digest and its bytes, valid for the call only.
using ChunkSink = std::function<void(const std::string& digest, std::string_view bytes)>;

/// Size, chunk digests and whole-file digest of a file, from one read of it; `sink`, when given, gets
/// every chunk's bytes from that same read. Throws std::filesystem::filesystem_error when the file
/// cannot be opened or read, and what `sink` throws.
FileHash hash_file(const std::filesystem::path& path, std::uint64_t chunk_size = CHUNK,
                   const ChunkSink& sink = {});

/// The whole-file digest only. Stops with Cancelled between blocks when `cancel` is set.
/// Throws std::filesystem::filesystem_error when the file cannot be opened or read.
std::string file_sha256(const std::filesystem::path& path, const CancelFlag* cancel = nullptr);

/// Every chunk digest of the manifest mapped to its length.
std::map<std::string, std::uint64_t> unique_chunks(const Manifest& manifest);

/// Reads and checks a manifest document; refuses anything the installer could not trust with
/// ManifestError, before any file is touched. The publisher's own fields (manifest_version, realm,
/// created, components, totals, each file's component) may be absent: the totals are then worked out
/// from the files, the others keep their defaults.
Manifest parse_manifest(std::string_view text);

/// Reads a publisher's list of component records (a JSON list of objects, each with a text "id").
/// Throws ManifestError.
std::vector<Component> parse_components(std::string_view text);

/// The manifest document, indented, with fields in their published order.
std::string to_json(const Manifest& manifest);

/// The file that a manifest path (UTF-8, "/" separated) names below `root`. Throws ManifestError for
/// a path that is_safe_path refuses, so nothing outside `root` is ever named.
std::filesystem::path file_below(const std::filesystem::path& root, std::string_view manifest_path);

/// Whether a manifest path stays inside the install folder on every platform: "/" separated,
/// relative, no empty, "." or ".." part, no drive, no characters Windows forbids in names.
bool is_safe_path(std::string_view path);

}  // namespace vtl::core::delivery
