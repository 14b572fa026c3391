// The hidden and system attributes, straight from the file system.
#include "platform/attributes.h"

#include "platform/win/text.h"

namespace vtl::platform {

FileAttributes file_attributes(const std::filesystem::path& path) noexcept {
    try {
        const DWORD attributes = ::GetFileAttributesW(win::wide_path(path).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return {};
        return {(attributes & FILE_ATTRIBUTE_HIDDEN) != 0, (attributes & FILE_ATTRIBUTE_SYSTEM) != 0};
    } catch (...) {  // Out of memory converting the path.
        return {};
    }
}

}  // namespace vtl::platform
