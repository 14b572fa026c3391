// Packs files into an MPQ v1 archive that the game client reads: zlib sectors (raw where compression
// does not pay), an optional "(listfile)", and enciphered hash and block tables. Called from one
// thread; it compresses on a pool of its own threads and joins them before it returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "mpq/format.h"

namespace vtl::mpq {

/// The bytes to store for one sector: the mask COMP_ZLIB and a level-9 zlib stream when that is
/// strictly shorter than the sector, otherwise the sector unchanged.
std::string compress_sector(std::string_view raw);

/// Packs `files` (archive name -> source file) into `out_path` and answers the number of entries
/// written (the files plus the listfile). Names are Latin-1, one byte per character. Everything is
/// read and compressed before the output is touched; the output replaces `out_path` in one rename.
/// Throws std::system_error for a source that cannot be read or an output that cannot be written,
/// std::invalid_argument for a name that cannot be hashed or a sector shift above MAX_SECTOR_SHIFT,
/// and std::length_error when the archive would not fit the format's 32-bit offsets.
std::size_t build(const std::map<std::string, std::filesystem::path>& files,
                  const std::filesystem::path& out_path, std::uint32_t sector_shift = DEFAULT_SECTOR_SHIFT,
                  bool listfile = true, unsigned threads = 0);

/// The "(listfile)" content the writer stores: every name followed by CR LF; CR LF alone for no names.
std::string listfile_content(const std::map<std::string, std::filesystem::path>& files);

/// The hash-table size for `entries` entries: the smallest power of two holding twice as many, and
/// never fewer than 1024 slots.
std::uint32_t hash_slots_for(std::size_t entries);

}  // namespace vtl::mpq
