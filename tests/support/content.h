// Small manifests and chunk stores for content-delivery tests, made from given file contents.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/delivery/manifest.h"

namespace vtl::test {

using Files = std::vector<std::pair<std::string, std::string>>;  // manifest path, content

/// A file record for `bytes` cut into chunks of `chunk_size`, in the component "base".
core::delivery::FileRecord record_of(std::string path, std::string_view bytes, std::uint64_t chunk_size);

/// Writes every chunk of `bytes` into the chunk store below `store`.
void store_chunks(const std::filesystem::path& store, std::string_view bytes, std::uint64_t chunk_size);

/// A manifest of `files` with the given chunk size, whose chunks are all stored below `store`.
core::delivery::Manifest publish(const std::filesystem::path& store, const Files& files,
                                 std::uint64_t chunk_size);

/// `n` bytes that differ with `seed`, so distinct files get distinct chunks.
std::string pattern(std::size_t n, unsigned seed);

}  // namespace vtl::test
