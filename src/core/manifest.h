// The manifest record, chunk addressing and file hashing shared by the publisher and the installer.
#pragma once

#include <string>
#include <string_view>

namespace vtl::core {

/// The object path of a chunk: "chunks/{first two characters}/{digest}".
std::string chunk_path(std::string_view digest);

}  // namespace vtl::core
