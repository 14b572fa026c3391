// Real ZIP archives made at test time with libzip, and byte-level edits that make them lie the way a
// hostile archive would.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vtl::test {

struct ZipFile {
    std::string name;
    std::string bytes;
    bool link = false;   // stored as a Unix symbolic link whose target is `bytes`
    bool store = false;  // stored without compression (its bytes then appear as they are)
};

/// A ZIP archive holding `files` in order (deflated unless `store`).
std::string make_zip(const std::vector<ZipFile>& files);

/// Replaces every occurrence of `from` in the archive's bytes by `to` (same length), e.g. to put a NUL
/// into a name or to damage a stored member's data.
std::string patch_bytes(std::string zip, std::string_view from, std::string_view to);

/// Sets the unpacked size that the local header and the central directory declare for member `name`.
std::string patch_declared_size(std::string zip, std::string_view name, std::uint32_t size);

}  // namespace vtl::test
