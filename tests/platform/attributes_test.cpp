// The Linux stand-in reads Windows attributes from the extended attributes Samba and ntfs-3g keep.
#include "platform/attributes.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <cstring>
#include <string>

#include "support/temp_dir.h"

namespace vtl::platform {
namespace {

using test::TempDir;

#ifdef _WIN32
// Windows keeps the attributes itself; the Linux stand-in's sources below do not exist there.
TEST(FileAttributes, ReadsTheHiddenAndSystemAttributes) {
    struct Case {
        const char* name;
        DWORD set;
        bool hidden, system;
    };
    const Case cases[] = {{"none", FILE_ATTRIBUTE_NORMAL, false, false},
                          {"hidden", FILE_ATTRIBUTE_HIDDEN, true, false},
                          {"system", FILE_ATTRIBUTE_SYSTEM, false, true},
                          {"both", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, true, true}};
    TempDir dir;
    const auto file = dir / "patch-A.MPQ";
    test::write_file(file, "x");
    // The cases share one file, so each call replaces the attributes the previous case set. This
    // also shows that a flag is not remembered from one query to the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(::SetFileAttributesW(file.wstring().c_str(), c.set));
        const FileAttributes got = file_attributes(file);
        EXPECT_EQ(got.hidden, c.hidden);
        EXPECT_EQ(got.system, c.system);
    }
    ::SetFileAttributesW(file.wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
    // A file that does not exist answers false for both flags and does not throw.
    const FileAttributes missing = file_attributes(dir / "missing");
    EXPECT_FALSE(missing.hidden || missing.system);
}
#else

// Samba's current record: empty text, padding, version, level, padding, valid flags, attribute, times.
std::string samba_record(unsigned version, unsigned attrib) {
    // The length is given because a plain "\0\0" would end at its first NUL and give an empty
    // string.
    std::string r("\0\0", 2);
    r += static_cast<char>(version);
    r += '\0';
    r += static_cast<char>(version);
    // These three bytes bring the record to offset 8, so the valid flags land at 8 to 11 and the
    // attribute at 12 to 15.
    r += std::string("\0\0\0", 3);
    const unsigned words[] = {0x11, attrib};
    // Each word goes out lowest byte first, whatever the machine's own order: 0x22 becomes 22 00
    // 00 00.
    for (unsigned w : words)
        for (int i = 0; i < 4; ++i) r += static_cast<char>((w >> (8 * i)) & 0xFF);
    // Filler for the times: 8 bytes in version 5 and 16 otherwise, so the whole record is 24 or 32
    // bytes long. The byte is not zero, so reading an attribute from the wrong offset would not
    // pass for an empty one.
    r += std::string(version == 5 ? 8 : 16, '\x01');
    return r;
}

// Sets user.DOSATTRIB, or answers why the file system refuses user extended attributes.
std::string set_dos_attrib(const std::filesystem::path& path, const std::string& value) {
    // Flags of 0 let the call create the attribute or replace it, which the test needs because it
    // sets a new value on the same file for each case.
    if (::setxattr(path.c_str(), "user.DOSATTRIB", value.data(), value.size(), 0) == 0) return {};
    return std::string("user extended attributes are not supported here: ") + std::strerror(errno);
}

TEST(FileAttributes, ReadsSambaDosAttributesInTextAndRecordForm) {
    struct Case {
        const char* name;
        std::string value;
        bool hidden, system;
    };
    // Hidden is bit 0x02, system 0x04 and archive 0x20, so 0x22 is hidden plus archive and 0x26
    // has all three. The record cut to 10 bytes ends inside the valid flags, before the attribute
    // at offset 12. Values that cannot be understood count as neither hidden nor system.
    const Case cases[] = {
        {"text, hidden and archive", std::string("0x22\0", 5), true, false},
        {"text without its NUL, system", "0x4", false, true},
        {"text, archive only", std::string("0x20\0", 5), false, false},
        {"record version 4, hidden", samba_record(4, 0x22), true, false},
        {"record version 5, system", samba_record(5, 0x24), false, true},
        {"record version 4, both", samba_record(4, 0x26), true, true},
        {"record version 4, archive only", samba_record(4, 0x20), false, false},
        {"record with an unknown version", samba_record(9, 0x26), false, false},
        {"cut short", samba_record(4, 0x26).substr(0, 10), false, false},
        {"garbage", "hidden", false, false},
    };
    TempDir dir;
    const auto file = dir / "patch-A.MPQ";
    test::write_file(file, "x");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // GTEST_SKIP returns from the whole test, so a file system without user attributes ends it
        // at the first case and is not reported as a failure.
        if (auto refused = set_dos_attrib(file, c.value); !refused.empty()) GTEST_SKIP() << refused;
        const FileAttributes got = file_attributes(file);
        EXPECT_EQ(got.hidden, c.hidden);
        EXPECT_EQ(got.system, c.system);
    }
}

TEST(FileAttributes, HasNeitherWithoutAnAttributeOrForAMissingFile) {
    TempDir dir;
    test::write_file(dir / ".dotted", "x");  // a leading dot is no Windows attribute
    // One path exists but carries no attribute, the other does not exist; both must give the same
    // plain answer.
    for (const auto& path : {dir / ".dotted", dir / "missing"}) {
        const FileAttributes got = file_attributes(path);
        EXPECT_FALSE(got.hidden || got.system) << path;
    }
}

#endif

}  // namespace
}  // namespace vtl::platform
