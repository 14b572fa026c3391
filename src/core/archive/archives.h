// The one way into the game's archives: a header check against the real file before any table is
// trusted, enciphered files, hash-only lookups and the listfile. Every failure is ArchiveError, whose
// text begins with the archive's file name; an unreadable archive is never an empty one.
// Plain functions with no shared state; an open Archive is used by one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "mpq/reader.h"

namespace vtl::core::archive {

/// The format's own member files, which no listfile is expected to name.
inline constexpr std::array<std::string_view, 3> SPECIAL_NAMES = {"(listfile)", "(attributes)",
                                                                  "(signature)"};

using mpq::NameHashes;

/// The name hashes of a name given as UTF-8 text: the archive holds names as Latin-1 bytes, so the
/// text is hashed in that form. Throws std::invalid_argument for a name no archive can hold (a
/// character beyond Latin-1, or one whose capital lies outside it).
NameHashes name_hashes(std::string_view name);

/// Opens an archive whose header and tables lie inside the file. Throws ArchiveError:
/// "{name}: not an MPQ archive (no MPQ header at offset 0)", "{name}: truncated or damaged: ..." or
/// "{name}: {kind}: {detail}" when the file cannot be read or opened.
mpq::Archive open_archive(const std::filesystem::path& path);

/// The hash slot through which the archive holds a live file of that name, stepping over deleted
/// entries and entries whose block index is out of range; no value when there is none.
std::optional<std::uint32_t> find(const mpq::Archive& archive, const NameHashes& hashes);

/// How many live slots of the archive no given name and no SPECIAL_NAMES entry reaches. Names that
/// cannot be hashed reach nothing. Throws ArchiveError.
std::size_t unlisted(const std::filesystem::path& path, const std::vector<std::string>& names);

/// The names of the archive's "(listfile)" in file order as UTF-8 text, duplicates kept, or no value
/// when it has none. Throws ArchiveError.
std::optional<std::vector<std::string>> read_listfile(const std::filesystem::path& path);

/// A member's content, plain or enciphered, checked against its recorded size: no value when the
/// archive holds no such file (a name beyond Latin-1 is in no archive); an existing empty file answers "".
/// Throws ArchiveError
/// ("{name} is cut short: ..."), FormatError and std::system_error, unprefixed.
std::optional<std::string> read_member(mpq::Archive& archive, std::string_view name);

/// Opens the archive once and hands each named member's content (as read_member answers it) to
/// `take`, in order. Failures to open or read are ArchiveError beginning with the archive's file name;
/// what `take` throws passes on unchanged.
void read_members(
    const std::filesystem::path& path, const std::vector<std::string>& names,
    const std::function<void(const std::string& name, std::optional<std::string> content)>& take);

/// The listfile's names from its raw bytes: Latin-1 lines split at the Unicode line breaks within
/// Latin-1, stripped of white space, empty lines dropped, each name decoded into UTF-8 text.
std::vector<std::string> parse_listfile(std::string_view content);

}  // namespace vtl::core::archive
