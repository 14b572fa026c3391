// Archive: a reader of MPQ v1 archives: the header checked against the file, both tables, lookups by
// name or by precomputed hashes, and members plain or enciphered. One thread uses an open Archive at a
// time, since every read moves its file position.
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

/// A name's hashes of kinds HASH_TABLE_OFFSET, HASH_NAME_A and HASH_NAME_B, computed once where one
/// name is looked up in many archives.
struct NameHashes {
    std::uint32_t offset = 0;
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    bool operator==(const NameHashes&) const = default;
};

/// The name's three lookup hashes. Throws std::invalid_argument for a name that cannot be hashed.
NameHashes name_hashes(std::string_view name);

/// What a strict open found wrong with the header before trusting any table. Either `not_an_archive`
/// alone, or one or more of the other faults.
struct HeaderFaults {
    bool not_an_archive = false;  // shorter than a header, or no "MPQ\x1A" at offset 0
    std::uint64_t file_size = 0;
    std::uint32_t archive_size = 0;        // the header's claim
    std::uint32_t hash_table_entries = 0;  // the header's claim
    bool size_past_end = false;            // archive_size > file_size
    bool hash_table_not_power_of_two = false;
    bool table_past_end = false;  // the hash or the block table runs past the end of the file
};

/// A strict open refused the header; faults() says why, for the caller to word.
class HeaderError final : public FormatError {
public:
    explicit HeaderError(const HeaderFaults& faults)
        : FormatError(faults.not_an_archive ? "no archive header" : "the header does not fit the file"),
          m_faults(faults) {}
    std::string_view kind() const noexcept override { return "HeaderError"; }
    const HeaderFaults& faults() const noexcept { return m_faults; }

private:
    HeaderFaults m_faults;
};

/// A member's stored bytes or its content are shorter than its block entry records.
class CutShort final : public FormatError {
public:
    CutShort(std::string_view name, std::uint64_t got, std::uint64_t wanted)
        : FormatError(std::string(name) + " is cut short: " + std::to_string(got) + " of " +
                      std::to_string(wanted) + " bytes") {}
    std::string_view kind() const noexcept override { return "CutShort"; }
};

/// The path names something that is not a regular file (a folder, a named pipe, a device), which is
/// never read as an archive: a pipe or a device could block the reader or never end.
class NotAFile final : public FormatError {
public:
    explicit NotAFile(std::string_view what)
        : FormatError("not a file but " + std::string(what) + ", so it is not read") {}
    std::string_view kind() const noexcept override { return "NotAFile"; }
};

/// How much of the header Archive's constructor checks.
enum class Open {
    lenient,  // the magic "MPQ" and tables that lie inside the file
    strict,  // also the full magic, the archive size, and a power-of-two hash table, before any table is read
};

class Archive {
public:
    /// Opens an archive and reads both tables. Throws std::system_error when the file cannot be read,
    /// FormatError "not an MPQ" for wrong magic, and FormatError for a file too short for its header or
    /// for a table it claims, or for an absurd sector shift.
    /// With Open::strict, a header that fails its checks throws HeaderError instead.
    explicit Archive(const std::filesystem::path& path, Open checks = Open::lenient);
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

    /// The hash slot through which the archive holds a live file of those hashes, stepping over deleted
    /// entries and entries whose block index is out of range; no value when there is none.
    std::optional<std::uint32_t> slot_of(const NameHashes& hashes) const;

    /// How many hash slots lead to a live file.
    std::size_t live_slots() const;

    /// A member's content, plain or enciphered, checked against its recorded size: no value when the
    /// archive holds no live file of that name; an existing empty file answers "". Throws CutShort when
    /// an enciphered file's stored bytes or any file's content fall short of its block entry, and
    /// FormatError and std::system_error as read() does.
    std::optional<std::string> read_file(std::string_view name);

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
/// file key (a single unit under the key itself, sector i under key + i, the offset table under
/// key - 1) and are deciphered in place.
/// `name` serves the messages. Throws FormatError for an offset table or sector outside the stored
/// bytes, running backwards or empty, and for a sector that does not decode.
std::string unpack(std::string& stored, const BlockEntry& block, std::uint32_t sector_size,
                   std::optional<std::uint32_t> key, std::string_view name);

}  // namespace vtl::mpq
