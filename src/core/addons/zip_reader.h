// A ZIP archive held in memory, read through libzip: its members, and each member's bytes with the
// stored checksum verified while reading. One thread at a time per object.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vtl::core::addons {

/// One member of a ZIP archive.
struct ZipMember {
    std::uint64_t index = 0;
    std::string name;        // as stored (UTF-8; names not flagged as UTF-8 are read as code page 437)
    std::uint64_t size = 0;  // the unpacked size the archive declares
    bool link = false;       // stored as a symbolic link (Unix file type in the external attributes)
};

class ZipReader {
public:
    /// Opens the archive in `bytes`, which must outlive the reader. Throws ArchiveError when it is not a
    /// ZIP archive, is damaged, or has a member name holding a NUL character.
    explicit ZipReader(std::string_view bytes);
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;
    ~ZipReader();

    /// Every member, folders included, in archive order.
    const std::vector<ZipMember>& members() const noexcept { return m_members; }

    /// The unpacked bytes of a member. Throws ArchiveError when the data is damaged, the checksum
    /// differs, or the member unpacks to more or fewer bytes than it declares.
    std::string read(const ZipMember& member) const;

private:
    struct Handle;
    std::unique_ptr<Handle> m_zip;
    std::vector<ZipMember> m_members;
};

}  // namespace vtl::core::addons
