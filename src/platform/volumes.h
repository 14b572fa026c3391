// Volumes (Windows drives, Linux mounted file systems) and their free space. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace vtl::platform {

/// True where a full path begins with a drive letter ("C:\...", Windows); false where it begins with
/// "/" (Linux).
bool drive_letter_paths() noexcept;

/// Bytes the current user may still write on the volume holding the existing `path` (quotas
/// respected). Throws std::system_error.
std::uint64_t free_bytes(const std::filesystem::path& path);

/// The roots of the volumes files can be installed on, in a stable order: drive roots "C:\" on
/// Windows; on Linux the mount points of file systems backed by a device, "/" first.
std::vector<std::filesystem::path> volume_roots();

/// The root of the volume holding the existing `path` (Windows: its drive root; Linux: the mount point
/// of its file system). Throws std::system_error.
std::filesystem::path volume_root(const std::filesystem::path& path);

}  // namespace vtl::platform
