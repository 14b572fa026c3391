// The system's error kinds. Each carries the sentence the player reads; describe() words anything else.
// A leaf header (standard library only), so that every library may include it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/text.h"

namespace vtl {

/// Base of our own error kinds: what() is the sentence for the player, kind() a fixed short name.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    virtual std::string_view kind() const noexcept = 0;
};

/// A failure of a lower layer that is not worded for the player but has a short name of its own
/// (a network request that failed, for one); describe() shows it as "{kind}: {message}".
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    virtual std::string_view kind() const noexcept = 0;
};

/// A chunk could not be fetched, a chunk or file failed verification, or a file could not be put in place.
class ChunkError : public Error {
public:
    using Error::Error;
    std::string_view kind() const noexcept override { return "ChunkError"; }
};

/// The player cancelled. Recognised by kind, never by text.
class Cancelled final : public ChunkError {
public:
    Cancelled() : ChunkError("cancelled") {}
    std::string_view kind() const noexcept override { return "Cancelled"; }
};

/// Verified files could not replace files that a running program holds open.
class FilesInUse final : public ChunkError {
public:
    explicit FilesInUse(std::vector<std::string> paths) : FilesInUse(sorted_paths(std::move(paths)), 0) {}
    std::string_view kind() const noexcept override { return "FilesInUse"; }
    /// The paths, sorted without regard to case.
    const std::vector<std::string>& paths() const noexcept { return m_paths; }

private:
    FilesInUse(std::vector<std::string> sorted, int)
        : ChunkError(message_for(sorted)), m_paths(std::move(sorted)) {}

    static std::vector<std::string> sorted_paths(std::vector<std::string> paths) {
        std::stable_sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
            return ascii_lower(a) < ascii_lower(b);
        });
        return paths;
    }

    static std::string message_for(const std::vector<std::string>& paths) {
        constexpr std::size_t SHOWN = 5;
        const std::size_t n = paths.size();
        std::string shown;
        for (std::size_t i = 0; i < n && i < SHOWN; ++i) shown += (i ? ", " : "") + paths[i];
        if (n > SHOWN) shown += " and " + std::to_string(n - SHOWN) + " more";
        return std::to_string(n) + " file" + (n == 1 ? "" : "s") + " could not be replaced because " +
               (n == 1 ? "it is" : "they are") + " in use: " + shown +
               ". Close the game completely, then try again.";
    }

    std::vector<std::string> m_paths;
};

/// A file of the game folder could not be read while it was checked: the account may not read it,
/// another program holds it open, or the disk failed. Nothing was changed.
class UnreadableFile final : public Error {
public:
    using Error::Error;
    std::string_view kind() const noexcept override { return "UnreadableFile"; }
};

/// An addon could not be downloaded, verified, unpacked or put in place.
class AddonError final : public Error {
public:
    using Error::Error;
    std::string_view kind() const noexcept override { return "AddonError"; }
};

/// A stale loose copy of a shipped addon could not be moved out of the way.
class StaleCopyInUse final : public Error {
public:
    /// A folder that could not be moved, and why ("in use" when something holds a file inside).
    struct StuckFolder {
        std::string folder;
        std::string reason;
        bool operator==(const StuckFolder&) const = default;
    };

    using Error::Error;
    StaleCopyInUse(const std::string& message, std::vector<StuckFolder> stuck)
        : Error(message), m_stuck(std::move(stuck)) {}
    std::string_view kind() const noexcept override { return "StaleCopyInUse"; }
    /// The folders that could not be moved, sorted by lower-cased name.
    const std::vector<StuckFolder>& stuck() const noexcept { return m_stuck; }

private:
    std::vector<StuckFolder> m_stuck;
};

/// The game cannot be started through Wine: Wine is missing, or its prefix could not be made.
class WineError final : public Error {
public:
    using Error::Error;
    std::string_view kind() const noexcept override { return "WineError"; }
};

/// The launcher could not be added to Steam: Steam runs, or its shortcuts file is damaged or unwritable.
class SteamError final : public Error {
public:
    using Error::Error;
    std::string_view kind() const noexcept override { return "SteamError"; }
};

/// An archive is missing, unreadable, damaged or not an archive at all.
class ArchiveError final : public Error {
public:
    using Error::Error;
    std::string_view kind() const noexcept override { return "ArchiveError"; }
};

/// A snapshot of the player's settings could not be taken, read or restored.
class SnapshotError final : public Error {
public:
    using Error::Error;
    std::string_view kind() const noexcept override { return "SnapshotError"; }
};

/// Another launcher, tool or job holds the game folder's lock: an install, verify, update, repair,
/// uninstall, addon change, restore or Play is already working on it. The one refused changes nothing.
class FolderBusy final : public Error {
public:
    explicit FolderBusy(const std::filesystem::path& folder)
        : Error("Another Vantorel is already working on " + utf8_of(folder) +
                ". Let it finish, then try again.") {}
    std::string_view kind() const noexcept override { return "FolderBusy"; }
};

/// The disk that was to hold the game has no room left (or the user's quota on it is used up).
class DiskFull final : public Error {
public:
    using Error::Error;
    std::string_view kind() const noexcept override { return "DiskFull"; }
};

/// A folder chosen to install to can never be a game folder (a system or home folder, the top of a disk),
/// or does not name one folder plainly (not a full path, "." or ".." parts). Nothing was written.
class FolderRefused final : public Error {
public:
    using Error::Error;
    std::string_view kind() const noexcept override { return "FolderRefused"; }
};

/// The game's settings file (WTF/Config.wtf) stands as something the launcher may not read or replace:
/// a folder, a link to nothing, a named pipe; or the Data folder that holds the realm lists cannot be
/// listed. It is left as it is.
class GameConfigError final : public Error {
public:
    using Error::Error;
    std::string_view kind() const noexcept override { return "GameConfigError"; }
};

/// The system's text for a system error as a clause for the player's sentence, begun in lower case
/// ("permission denied"), or the whole error text when the system gives none. No kind is named: the
/// sentence around it names the file.
inline std::string reason_of(const std::system_error& error) {
    std::string reason = error.code().message();
    if (reason.empty()) return error.what();
    if (reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
    return reason;
}

/// The fixed short name of an error's kind: ours name themselves, the standard ones get one name each.
inline std::string_view kind_of(const std::exception& e) noexcept {
    if (auto* ours = dynamic_cast<const Error*>(&e)) return ours->kind();
    if (auto* failure = dynamic_cast<const Failure*>(&e)) return failure->kind();
    if (dynamic_cast<const std::filesystem::filesystem_error*>(&e)) return "FileSystemError";
    if (dynamic_cast<const std::system_error*>(&e)) return "SystemError";
    if (dynamic_cast<const std::bad_alloc*>(&e)) return "OutOfMemory";
    if (dynamic_cast<const std::invalid_argument*>(&e) || dynamic_cast<const std::domain_error*>(&e))
        return "InvalidValue";
    if (dynamic_cast<const std::out_of_range*>(&e) || dynamic_cast<const std::length_error*>(&e))
        return "OutOfRange";
    return "InternalError";
}

/// The text for the player: our kinds pass what() through; anything else reads "{kind}: {message}".
inline std::string describe(const std::exception& e) {
    if (dynamic_cast<const Error*>(&e)) return e.what();
    return std::string(kind_of(e)) + ": " + e.what();
}

}  // namespace vtl
