// File-system services beyond std::filesystem: atomic replace, durable writes and the Windows
// notions of a file being read-only or in use. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vtl::platform {

/// Reads a whole file. Throws std::system_error (or std::filesystem::filesystem_error).
std::string read_file(const std::filesystem::path& path);

/// Writes bytes to `target` + `suffix`, flushes and syncs it, then renames it over `target` in one step.
/// Throws std::system_error; the temporary file is removed on failure.
void write_atomic(const std::filesystem::path& target, std::string_view bytes,
                  std::string_view suffix = ".tmp");

/// As write_atomic, for content held in pieces: they are written in order and never joined in memory,
/// so a large file (an archive) needs no second copy of itself.
void write_atomic_pieces(const std::filesystem::path& target, const std::vector<std::string_view>& pieces,
                         std::string_view suffix = ".tmp");

/// Renames `from` over `to` in one step, as MoveFileEx with MOVEFILE_REPLACE_EXISTING does on Windows:
/// a folder in the way, a read-only target or a target held open by another program is refused with
/// a code for which is_refusal() is true. A target held only briefly (a virus scanner or indexer reading
/// it) is waited out: the replace is tried again for up to about two seconds before a hold counts. Other
/// failures throw std::system_error with their own code.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

/// True for the codes of a refused access: access denied, a sharing violation or a lock violation.
bool is_refusal(const std::error_code& code) noexcept;

/// True for the codes of a volume with no room left: the disk is full, or the user's quota on it is
/// used up.
bool is_disk_full(const std::error_code& code) noexcept;

/// True for the codes of a file that another program holds open without sharing it: a sharing or lock
/// violation on Windows; on Linux the EBUSY with which a HeldFile is refused.
bool is_in_use(const std::error_code& code) noexcept;

/// True for the codes of a file or folder that the user's account may not open: access denied.
bool is_access_denied(const std::error_code& code) noexcept;

/// True when the file exists and may not be written (the read-only attribute; on Linux: no write bit).
bool is_read_only(const std::filesystem::path& path) noexcept;

/// What the file system says of a file without reading it: enough to tell that it is still the file
/// that was examined earlier. Any write through the system changes the change time (which no program
/// can set back), a replacement by another file changes the identity.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // nanoseconds since 1970 (Linux) or 100 ns since 1601 (Windows)
    std::int64_t changed = 0;   // st_ctime; on Windows FILE_BASIC_INFO's ChangeTime, in the same units
    std::uint64_t device = 0;   // st_dev; on Windows the volume serial number
    std::uint64_t id_high = 0;  // st_ino in id_low; on Windows the 128-bit file id
    std::uint64_t id_low = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

/// The stamp of the plain file at `path` (a link is followed); absent when there is none to read: no
/// file, something else than a plain file, or the system refusing to say. Never throws.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path) noexcept;

/// Flushes a file's data to the disk. Throws std::system_error.
void sync_file(const std::filesystem::path& path);

/// Creates a new file holding `bytes` and closes it; fails when anything already has that name
/// (a link in the way is not followed). Throws std::system_error.
void create_new_file(const std::filesystem::path& path, std::string_view bytes);

// ---- Secrets on disk ----

/// Overwrites a file's whole current length in place with `fill` bytes (no truncation, no link
/// followed), then flushes it to the disk, so that a later delete leaves no secret in its blocks.
/// Throws std::system_error.
void overwrite_in_place(const std::filesystem::path& path, char fill);

// ---- Files that hold a secret for a moment (never written through a temporary sibling, whose failed
// rename would leave the secret behind unscrubbed).

/// Creates `path` holding `bytes` and syncs it. Fails when anything is already at `path` (a file, a
/// folder or a link, which is never followed). Throws std::system_error; a file that was created stays
/// when writing or syncing fails, so that the caller can scrub it.
void write_new_file(const std::filesystem::path& path, std::string_view bytes);

/// Creates `path` holding `bytes`, readable and writable by the current user alone, and syncs it: on
/// Linux mode 0600; on Windows a protected access list (nothing inherited from the folder) whose one
/// entry gives the current user full access. Fails as write_new_file does when anything is at `path`.
/// For a secret that stays (a private key).
void write_private_file(const std::filesystem::path& path, std::string_view bytes);

/// Overwrites the regular file at `path` in place with `fill` over its whole length, then syncs it.
/// Refuses a link (never writes through one), anything but a regular file, and a file held open the
/// way HeldFile holds one (a code for which is_refusal() is true). Throws std::system_error.
void overwrite_file(const std::filesystem::path& path, char fill);

/// An open file held the way a running program holds its executable: while it lives, replace_file
/// over it is refused as in use. On Linux this is an exclusive flock on its own open file.
class HeldFile {
public:
    explicit HeldFile(const std::filesystem::path& path);  // Throws std::system_error.
    HeldFile(HeldFile&& other) noexcept;
    HeldFile& operator=(HeldFile&&) = delete;
    HeldFile(const HeldFile&) = delete;
    ~HeldFile();

private:
    std::intptr_t m_handle;
};

/// A file read front to back, shared with every other reader and writer. The handle closes with the
/// object. Errors are std::filesystem::filesystem_error with the system's own code (on Windows a sharing
/// violation is told from access denied).
class InputFile {
public:
    explicit InputFile(const std::filesystem::path& path);
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    /// Reads up to `size` bytes into `into`; 0 at the end of the file.
    std::size_t read(char* into, std::size_t size);

private:
    std::filesystem::path m_path;
    std::intptr_t m_handle;
};

/// A file written from empty, front to back: created anew, whatever stood at the path (a link included)
/// being removed first. The handle closes with the object. Used for files assembled piece by piece,
/// which are synced before they are renamed.
class OutputFile {
public:
    explicit OutputFile(const std::filesystem::path& path);  // Throws std::system_error.
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    /// Appends bytes. Throws std::system_error.
    void write(std::string_view bytes);
    /// Drops everything after the first `size` bytes; writing goes on from there. Throws std::system_error.
    void truncate(std::uint64_t size);
    /// Flushes what was written to the disk and closes the file. Throws std::system_error.
    void sync_and_close();

private:
    std::filesystem::path m_path;
    std::intptr_t m_handle;
};

/// A file assembled from pieces written at any offset, possibly by several threads at once. What an
/// earlier run left at the path is kept (an interrupted assembly can be resumed) as long as it is a
/// plain file; anything else standing there (a link included) is removed first, never written through.
/// The handle closes with the object.
class AssemblyFile {
public:
    explicit AssemblyFile(const std::filesystem::path& path);  // Throws std::system_error.
    AssemblyFile(const AssemblyFile&) = delete;
    AssemblyFile& operator=(const AssemblyFile&) = delete;
    ~AssemblyFile();

    /// Writes bytes at `offset`, growing the file as needed. Throws std::system_error.
    void write_at(std::uint64_t offset, std::string_view bytes);
    /// Starts writing the bytes of a range to the disk without waiting for them, so that the sync at
    /// the end finds little left. Only a hint: nothing is promised, nothing fails.
    void write_back(std::uint64_t offset, std::uint64_t length) noexcept;
    /// Up to `length` bytes from `offset`; fewer only where the file ends. Throws std::system_error.
    std::string read_at(std::uint64_t offset, std::size_t length);
    /// Sets the file's length, dropping or adding (zero) bytes at its end. Throws std::system_error.
    void resize(std::uint64_t size);
    /// Flushes what was written to the disk and closes the file. Throws std::system_error.
    void sync_and_close();

private:
    std::filesystem::path m_path;
    std::intptr_t m_handle;
};

}  // namespace vtl::platform
