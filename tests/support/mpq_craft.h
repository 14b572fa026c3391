// Lays out MPQ archives byte by byte for tests that need what our writer never makes: enciphered
// files, single units, bzip2 sectors, deleted entries, locales and damaged headers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vtl::test {

struct CraftFile {
    CraftFile(std::string name_, std::string stored_, std::uint32_t file_size_, std::uint32_t flags_)
        : name(std::move(name_)), stored(std::move(stored_)), file_size(file_size_), flags(flags_) {}

    std::string name;
    std::string stored;  // the stored bytes, plain; enciphered by craft_archive when flags say so
    std::uint32_t file_size = 0;
    std::uint32_t flags = 0;
    std::uint16_t locale = 0;
    std::optional<std::uint32_t> block_index;  // overrides the entry's own index in the hash table
};

/// Header, stored bytes in order, hash table of `slots` slots, block table. Files with FLAG_ENCRYPTED
/// are enciphered under their key (with FLAG_FIX_KEY adjusted by their position and size).
std::string craft_archive(const std::vector<CraftFile>& files, std::uint32_t slots = 1024,
                          std::uint16_t sector_shift = 3);

/// The archive path of an addon's table of contents: Interface\\AddOns\\{folder}\\{folder}.toc.
inline std::string addon_toc(const std::string& folder) {
    return "Interface\\AddOns\\" + folder + "\\" + folder + ".toc";
}

/// An offset table followed by the given stored sectors (one extra unused word with `crc`).
std::string sectored(const std::vector<std::string>& sectors, bool crc = false);

/// The content cut into sectors, each passed through compress_sector, as sectored() lays them out.
std::string compressed_sectors(std::string_view content, std::uint32_t sector_size);

/// A CraftFile holding `content` compressed sector by sector with FLAG_EXISTS | FLAG_COMPRESS | extra.
CraftFile compressed_file(std::string name, std::string_view content, std::uint32_t extra_flags = 0,
                          std::uint32_t sector_size = 4096);

/// Overwrites the little-endian u32 at `at`.
void patch_u32(std::string& bytes, std::size_t at, std::uint32_t value);

/// A bzip2 stream of `content`, mask byte first.
std::string bzip2_unit(std::string_view content);

}  // namespace vtl::test
