// The hidden and system attributes, straight from the file system. The file is opened through any link
// on the way (a junction, a symbolic link), so what is read is the attributes of what the link leads to,
// as on Linux where the extended attributes are read through links too.
#include "platform/attributes.h"

#include "platform/win/text.h"

namespace vtl::platform {

FileAttributes file_attributes(const std::filesystem::path& path) noexcept {
    try {
        // GetFileAttributesW would give a link's own attributes; a handle opened without
        // FILE_FLAG_OPEN_REPARSE_POINT stands for the target. FILE_FLAG_BACKUP_SEMANTICS opens folders too.
        const win::UniqueHandle file(::CreateFileW(win::long_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                                   nullptr));
        FILE_BASIC_INFO basic{};
        if (!file || !::GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic))
            return {};
        return {(basic.FileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0,
                (basic.FileAttributes & FILE_ATTRIBUTE_SYSTEM) != 0};
    } catch (...) {  // Out of memory converting the path.
        return {};
    }
}

}  // namespace vtl::platform
