/*
 * Builds delivery manifests from contents held in memory and writes the matching chunks to disk.
 * publish passes each file to record_of, which hashes it whole and chunk by chunk, and to
 * store_chunks, which writes each chunk at a path derived from its hash. Both must cut the bytes
 * alike, or the manifest would name chunks that the store lacks.
 */
#include "support/content.h"

#include "support/temp_dir.h"

namespace vtl::test {

core::delivery::FileRecord record_of(std::string path, std::string_view bytes, std::uint64_t chunk_size) {
    core::delivery::FileRecord record;
    record.path = std::move(path);
    record.size = bytes.size();
    record.sha256 = core::delivery::sha256(bytes);
    record.component = "base";
    // Ten bytes with a chunk_size of 4 give chunks of 4, 4 and 2 bytes, and empty content gives
    // none. chunk_size must not be zero, or the loop would never advance.
    for (std::size_t at = 0; at < bytes.size(); at += chunk_size)
        record.chunks.push_back(core::delivery::sha256(bytes.substr(at, chunk_size)));
    return record;
}

void store_chunks(const std::filesystem::path& store, std::string_view bytes, std::uint64_t chunk_size) {
    for (std::size_t at = 0; at < bytes.size(); at += chunk_size) {
        const std::string_view chunk = bytes.substr(at, chunk_size);
        write_file(store / core::delivery::chunk_path(core::delivery::sha256(chunk)), chunk);
    }
}

core::delivery::Manifest publish(const std::filesystem::path& store, const Files& files,
                                 std::uint64_t chunk_size) {
    core::delivery::Manifest manifest;
    manifest.version = "2024.03.07.0915";
    manifest.chunk_size = chunk_size;
    manifest.components.push_back({"base", "{}", files.size(), 0});
    for (const auto& [path, bytes] : files) {
        manifest.files.push_back(record_of(path, bytes, chunk_size));
        store_chunks(store, bytes, chunk_size);
        manifest.totals.bytes += bytes.size();
    }
    manifest.totals.files = files.size();
    return manifest;
}

std::string pattern(std::size_t n, unsigned seed) {
    std::string out(n, '\0');
    // The bytes follow from n and seed alone, so a test can rebuild the same content; the top byte
    // of each state is used because the low bits of such a generator repeat soon.
    std::uint32_t state = seed * 2654435761u + 1;
    for (char& c : out) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    return out;
}

}  // namespace vtl::test
