// Whether a folder the player chose will do as a game folder: a usable full path, enough space, an
// existing content, and whether administrator rights are needed. Stateless; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/machine/winsetup.h"

namespace vtl::core::machine {

/// What validate_target found, fields in the order the page shows them.
struct Validation {
    std::string path;  // As cleaned: blanks and double quotation marks taken off both ends.
    std::uint64_t need = 0;
    std::uint64_t free = 0;  // Bytes free for the user on the path's volume; 0 until measured.
    bool needs_admin = false;
    bool ok = false;
    std::vector<std::string> problems;      // Sentences for the player, in a fixed order.
    std::optional<std::string> suggestion;  // A folder on another volume with room, when space is short.
    bool existing = false;                  // The path is a folder that is not empty.
};

/// The facts about a machine that checking a target needs. this_machine() answers from the real
/// system; a test answers from a table, which is how the Windows rules are proven on any system.
struct Machine {
    bool drive_letters = false;  // Windows: full paths begin "X:\" and the volumes are drives C: to Z:.
    std::function<bool(const std::string& root)> root_exists;       // Drive letter machines.
    std::function<std::vector<std::string>()> volume_roots;         // Other machines.
    std::function<std::string(const std::string& path)> volume_of;  // Other machines.
    /// The nearest existing item at or above `path` when it is not a folder.
    std::function<std::optional<std::string>(const std::string& path)> file_in_the_way;
    /// Whether `path` is a folder holding at least one entry. Throws std::system_error when it cannot be
    /// listed, or a std::filesystem::filesystem_error naming the folder on the way that may not be
    /// entered.
    std::function<bool(const std::string& path)> has_entries;
    std::function<std::uint64_t(const std::string& path)> free_space;
    std::function<bool(const std::string& path)> writable;
    /// Asked when `writable` said no: whether that is a full disk rather than missing rights. When
    /// unset, a folder that cannot be written counts as one that needs rights.
    std::function<WriteAccess(const std::string& path)> write_access;
    std::function<bool()> is_admin;
};

/// The running system.
Machine this_machine();

/// A suggested volume needs this many times the needed bytes free.
inline constexpr double SUGGEST_FACTOR = 1.08;

/// A folder as the page gave it: blanks, then double quotation marks, taken off both ends.
std::string clean_path(std::optional<std::string_view> path);

/// Checks a chosen folder, cleaned first (clean_path), against `need_bytes`. Never throws for what it finds:
/// bad input, and a folder that cannot be listed or entered, become problem sentences.
Validation validate_target(std::optional<std::string_view> path, std::uint64_t need_bytes,
                           const Machine& machine);
Validation validate_target(std::optional<std::string_view> path, std::uint64_t need_bytes);

/// Bytes free for the user on the volume that holds `path` or would hold it; 0 on any error.
std::uint64_t free_space(const std::filesystem::path& path);

/// The volume root with the most free space among those with at least SUGGEST_FACTOR times
/// `need_bytes` free ("D:\" on Windows, drives C to Z in order, the earlier winning a tie), with its
/// free bytes; (absent, 0) when none has room.
std::pair<std::optional<std::string>, std::uint64_t> roomiest_drive(std::uint64_t need_bytes,
                                                                    const Machine& machine);
std::pair<std::optional<std::string>, std::uint64_t> roomiest_drive(std::uint64_t need_bytes);

namespace detail {
/// validate_target() of a path that clean_path() cleaned already.
Validation validate_cleaned(std::string path, std::uint64_t need_bytes, const Machine& machine);
/// `n` bytes as decimal gigabytes with `decimals` decimals: "39.8 GB".
std::string gb(std::uint64_t n, int decimals = 1);
/// "{need} needed, {free} free ({short} short)" in gigabytes, with as many decimals as it takes (up to
/// three) for the figures to differ and the shortfall to be more than zero; a shortfall smaller still
/// is given in bytes.
std::string space_text(std::uint64_t need, std::uint64_t free);
}  // namespace detail

}  // namespace vtl::core::machine
