// The folder chunk source. Reads only; nothing it holds changes after construction.
#include "core/delivery/fetch.h"

#include <stdexcept>
#include <utility>

#include "core/delivery/manifest.h"
#include "platform/fs.h"

namespace vtl::core::delivery {

void ChunkSource::get_blocks(std::string_view digest, const std::function<void(std::string_view)>& on_block,
                             const std::function<void()>&, const CancelFlag& cancel) const {
    cancel.check();
    on_block(get(digest));
}

LocalSource::LocalSource(std::filesystem::path root) : m_root(std::move(root)) {}

std::string LocalSource::get(std::string_view digest) const {
    // A digest names a file below root only if it is plain hexadecimal; anything else could climb out.
    const bool plain = !digest.empty() && digest.size() <= 128 &&
                       digest.find_first_not_of("0123456789abcdef") == std::string_view::npos;
    if (!plain) throw std::invalid_argument("not a chunk digest: " + std::string(digest.substr(0, 64)));
    return platform::read_file(file_below(m_root, chunk_path(digest)));
}

}  // namespace vtl::core::delivery
