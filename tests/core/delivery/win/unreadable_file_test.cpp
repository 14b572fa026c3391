// A game file that another program holds open without sharing it, on the Win32 API itself: the survey
// tells it from a file the account may not read.
#include <gtest/gtest.h>
#include <windows.h>

#include "core/delivery/installer.h"
#include "platform/fs.h"
#include "support/content.h"
#include "support/expect_throw.h"
#include "support/temp_dir.h"

namespace vtl::core::delivery {
namespace {

// Opens the file as a program does that lets no one else in while it works on it.
struct ExclusiveFile {
    explicit ExclusiveFile(const std::filesystem::path& path)
        : handle(::CreateFileW(path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~ExclusiveFile() {
        if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    }
    HANDLE handle;
};

TEST(UnreadableFile, AFileHeldWithoutSharingIsInUseNotRefused) {
    test::TempDir dir;
    test::write_file(dir / "Wow.exe", "held");
    ExclusiveFile held(dir / "Wow.exe");
    ASSERT_NE(held.handle, INVALID_HANDLE_VALUE);
    try {
        platform::InputFile in(dir / "Wow.exe");
        ADD_FAILURE() << "opened a file held without sharing";
    } catch (const std::filesystem::filesystem_error& e) {
        EXPECT_EQ(e.code().value(), ERROR_SHARING_VIOLATION);
        EXPECT_TRUE(platform::is_in_use(e.code()));
        EXPECT_FALSE(platform::is_access_denied(e.code()));
    }
}

TEST(UnreadableFile, SurveyNamesAGameFileAnotherProgramHolds) {
    test::TempDir store;
    test::TempDir game;
    const Manifest manifest = test::publish(store.path(), {{"Data/patch-2.MPQ", "patch"}}, 16);
    test::write_file(game / "Data/patch-2.MPQ", "PATCH");
    ExclusiveFile held(game / "Data/patch-2.MPQ");
    ASSERT_NE(held.handle, INVALID_HANDLE_VALUE);
    Installer installer(manifest, game.path(), std::make_shared<LocalSource>(store.path()), 2);
    test::expect_throw<UnreadableFile>(
        [&] { installer.survey(); },
        "Data/patch-2.MPQ in the game folder cannot be read because another program is using it. Close the "
        "program that uses it, then try again.");
}

}  // namespace
}  // namespace vtl::core::delivery
