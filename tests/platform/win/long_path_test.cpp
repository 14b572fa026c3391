// Files and folders past the old 260-character limit of the Win32 API, as deep addon trees and long
// install folders make them. Wine has no such limit, so these pass there either way; on Windows without
// the extended-length form every call below fails with error 3 or 206.
#include <gtest/gtest.h>

#include "platform/fs.h"
#include "platform/tree.h"
#include "platform/win/text.h"
#include "support/temp_dir.h"

namespace vtl::platform {

namespace fs = std::filesystem;

namespace {

using test::TempDir;

TEST(LongPath, TheExtendedFormIsAbsoluteAndResolved) {
    struct Case {
        const char* name;
        std::wstring given, expected;
    };
    const Case cases[] = {
        {"drive", L"C:\\Games\\WoW", L"\\\\?\\C:\\Games\\WoW"},
        {"forward slashes and dots", L"C:/Games/./Old/../WoW", L"\\\\?\\C:\\Games\\WoW"},
        {"share", L"\\\\server\\games\\WoW", L"\\\\?\\UNC\\server\\games\\WoW"},
        {"already extended", L"\\\\?\\C:\\Games\\WoW", L"\\\\?\\C:\\Games\\WoW"},
        {"empty", L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(win::long_path(c.given), c.expected);
    }
}

TEST(LongPath, FilesDeepInATreeAreWrittenReplacedAndTheTreeRemoved) {
    TempDir dir;
    fs::path deep = dir.path() / "AddOns";
    std::vector<fs::path> folders{deep};
    while (deep.native().size() < 320) {
        deep /= "Interface-Module-Folder-Name-Of-Length-40";
        folders.push_back(deep);
    }
    for (const fs::path& folder : folders)
        ASSERT_TRUE(::CreateDirectoryW(win::long_path(folder).c_str(), nullptr)) << ::GetLastError();

    const fs::path file = deep / "SavedVariables.lua";
    ASSERT_GT(file.native().size(), 300u);
    write_atomic(file, "first", ".tmp");
    write_atomic(deep / "fresh.part", "second", ".tmp");
    replace_file(deep / "fresh.part", file);
    EXPECT_EQ(read_file(file), "second");
    EXPECT_FALSE(is_read_only(file));

    EXPECT_TRUE(remove_tree(dir.path() / "AddOns"));
    EXPECT_EQ(::GetFileAttributesW(win::long_path(dir.path() / "AddOns").c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace vtl::platform
