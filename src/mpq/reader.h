// Archive: a minimal reader of MPQ v1 archives, for plain (not enciphered) files. One thread uses an
// open Archive at a time, since every read moves its file position.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mpq/format.h"

namespace vtl::mpq {

class Archive {
public:
    /// Opens an archive and reads both tables. Throws std::system_error when the file cannot be read,
    /// FormatError "not an MPQ" for wrong magic, and FormatError for a file too short for its header or
    /// for a table it claims, or for an absurd sector shift.
    explicit Archive(const std::filesystem::path& path);
    Archive(Archive&&) noexcept = default;
    Archive& operator=(Archive&&) noexcept = default;
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;
    ~Archive() = default;  // the stream closes itself

    /// The block-table record of the first hash entry matching `name` in probe order, or no value.
    /// Throws FormatError when that entry's block index lies outside the block table, and
    /// std::invalid_argument for a name that cannot be hashed.
    std::optional<BlockEntry> entry(std::string_view name) const;

    /// The content of a plain file, or no value when there is no such file (an empty file included).
    /// Throws FormatError for an enciphered file ("{name} is encrypted") or damaged stored bytes.
    std::optional<std::string> read(std::string_view name);

    /// The `size` stored bytes at `position`; fewer when the file ends sooner. Throws std::system_error
    /// when the archive is closed or the read fails.
    std::string read_stored(std::uint32_t position, std::uint32_t size);

    /// Closes the file; harmless when already closed. Lookups keep working on the tables in memory.
    void close() noexcept;
    bool is_open() const noexcept { return m_file.is_open(); }

    std::uint32_t size = 0;  // the header's archive size
    std::uint32_t shift = 0;
    std::uint32_t sector_size = 0;
    std::vector<HashEntry> hash;
    std::vector<BlockEntry> block;

private:
    std::ifstream m_file;
    std::uint64_t m_file_size = 0;
    std::filesystem::path m_path;
};

/// Rebuilds a file's content from its stored bytes as described by `block`: raw, one unit, or
/// sectors each compressed or raw by length. With `key`, the stored bytes are enciphered under that
/// file key (sector i under key + i, the offset table under key - 1) and are deciphered in place.
/// `name` serves the messages. Throws FormatError for an offset table or sector outside the stored
/// bytes, running backwards or empty, and for a sector that does not decode.
std::string unpack(std::string& stored, const BlockEntry& block, std::uint32_t sector_size,
                   std::optional<std::uint32_t> key, std::string_view name);

}  // namespace vtl::mpq
