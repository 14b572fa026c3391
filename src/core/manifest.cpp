/*
 * Builds a chunk's object path from its digest: "ab12" gives "chunks/ab/ab12".
 */
#include "core/manifest.h"

namespace vtl::core {

std::string chunk_path(std::string_view digest) {
    return "chunks/" + std::string(digest.substr(0, 2)) + "/" + std::string(digest);
}

}  // namespace vtl::core
