// The record of what the installer has verified in one install folder: for each file, the digest its
// bytes had and the file's stamp at that moment. A quick survey trusts a file whose stamp and digest
// still match instead of reading it again. Plain functions over a plain record; any thread.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/delivery/manifest.h"
#include "platform/fs.h"

namespace vtl::core::delivery {

/// The record's file, at the top of the install folder.
inline constexpr std::string_view VERIFIED = ".vantorel-verified";

struct VerifiedFile {
    std::string sha256;  // the whole-file digest the bytes had when verified
    platform::FileStamp stamp;
    std::vector<std::string> chunks;  // the digests of its chunks of `chunk_size` bytes, in order
};

struct Verified {
    std::filesystem::path folder;               // the install folder the record speaks of, absolute
    std::uint64_t chunk_size = CHUNK;           // of every file's chunks
    std::map<std::string, VerifiedFile> files;  // by manifest path
};

/// The record kept in `folder`; an empty record of that folder when there is none, when it cannot be
/// read or is damaged, or when it speaks of another folder (a copied or moved install). Never throws.
Verified load_verified(const std::filesystem::path& folder);

/// Writes the record into its folder in one step. Throws std::system_error.
void save_verified(const Verified& record);

/// True when the record holds `file` with the manifest's digest and `stamp` is the one recorded then,
/// every field of it.
bool vouches(const Verified& record, const FileRecord& file, const std::optional<platform::FileStamp>& stamp);

}  // namespace vtl::core::delivery
