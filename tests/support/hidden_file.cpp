/*
 * Marks a file as hidden through the file attributes on Windows and through an extended attribute
 * elsewhere, and reports failure by returning false.
 */
#include "support/hidden_file.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/xattr.h>

#include <string>
#endif

namespace vtl::test {

bool mark_hidden(const std::filesystem::path& path) {
#ifdef _WIN32
    // The current attributes are read first so that setting the hidden bit keeps the others; a
    // failed read ends in false without a write.
    const DWORD attributes = ::GetFileAttributesW(path.wstring().c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           ::SetFileAttributesW(path.wstring().c_str(), attributes | FILE_ATTRIBUTE_HIDDEN);
#else
    const std::string hidden("0x22", 5);  // Hidden and archive, in Samba's text form with its NUL.
    // Flags of 0 create the attribute or replace an existing one. The size of 5 covers the four
    // characters and the NUL.
    return ::setxattr(path.c_str(), "user.DOSATTRIB", hidden.data(), hidden.size(), 0) == 0;
#endif
}

}  // namespace vtl::test
