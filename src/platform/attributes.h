// The Windows file attributes that decide whether the game client's file enumeration sees a file.
// Stateless; any thread.
#pragma once

#include <filesystem>

namespace vtl::platform {

/// The hidden and system bits of a file's Windows attributes.
struct FileAttributes {
    bool hidden = false;
    bool system = false;
};

/// The file's hidden and system attributes, read through links: a link (on Windows also a junction) answers
/// with those of what it leads to, and a dangling one has neither. Never throws: a file whose attributes
/// cannot be read has neither. On Linux they are read where Windows-facing tools keep them: Samba's DOS
/// attribute (the extended attribute user.DOSATTRIB) and, on an ntfs-3g mount, system.ntfs_attrib_be.
FileAttributes file_attributes(const std::filesystem::path& path) noexcept;

}  // namespace vtl::platform
