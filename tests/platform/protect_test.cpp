/*
 * Seals short secrets with protect and opens them with unprotect, checking that a blob yields only
 * to the right entropy, key and user. The fixture points XDG_CONFIG_HOME at a fresh temporary
 * folder, so each test starts without a key file. The first protect call creates that file, and
 * the tests that inspect, loosen or copy it depend on this call having run.
 */
#include "platform/protect.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/volumes.h"
#include "support/other_user.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vtl::platform {
namespace {

namespace fs = std::filesystem;

// Members are initialised in the order they are declared, so temp has to stay above keys and key,
// which build their paths from it.
class Protect : public ::testing::Test {
protected:
    test::TempDir temp;
    test::ScopedEnv keys{"XDG_CONFIG_HOME", (temp / "config").string()};
    fs::path key = temp / "config/vtl-protect/user.key";
    const std::string entropy = "twenty bytes entropy";
};

TEST_F(Protect, RoundTripsOnlyWithItsEntropy) {
    // The explicit length carries the string past its inner NUL. The literal spells out 21
    // characters; the 22nd is its own terminator, so the secret ends in a NUL as well.
    const std::string secret("bytes \0 of any kind \xFF", 22);
    const std::string blob = protect(secret, entropy);
    EXPECT_EQ(unprotect(blob, entropy), secret);
    EXPECT_EQ(blob.find("bytes"), std::string::npos);
    // As long as the right entropy and different only in the last letter, so comparing the length
    // or the beginning would not be enough to refuse it.
    EXPECT_THROW(unprotect(blob, "twenty bytes entropx"), std::system_error);
    // A blob that lost its last eight bytes must fail as a whole instead of giving back part of
    // the secret.
    EXPECT_THROW(unprotect(blob.substr(0, blob.size() - 8), entropy), std::system_error);
}

// The tests below are about the Linux stand-in's key file; Windows keeps the key itself.
TEST_F(Protect, RoundTripsAndKeepsTheKeyPrivate) {
    if (drive_letter_paths()) GTEST_SKIP() << "the key file is Linux's";
    const std::string secret("bytes \0 of any kind \xFF", 22);
    const std::string blob = protect(secret, entropy);
    EXPECT_EQ(unprotect(blob, entropy), secret);
    EXPECT_EQ(blob.find("bytes"), std::string::npos);
    // The mask drops the set-id and sticky bits, leaving exactly 0700 to be asked of the folder
    // and 0600 of the file.
    EXPECT_EQ(fs::status(key.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(key).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::file_size(key), 32u);
}

TEST_F(Protect, BlobOpensOnlyWithItsEntropyAndItsUsersKey) {
    if (drive_letter_paths()) GTEST_SKIP() << "the key file is Linux's";
    const std::string blob = protect("secret", entropy);
    EXPECT_THROW(unprotect(blob, "twenty bytes entropx"), std::system_error);
    // From here on the key is looked for in a folder that does not exist, so the right entropy
    // alone must not open the blob.
    test::ScopedEnv other("XDG_CONFIG_HOME", (temp / "other").string());
    EXPECT_THROW(unprotect(blob, entropy), std::system_error);
    EXPECT_FALSE(fs::exists(temp / "other"));  // Reading creates no key.
}

TEST_F(Protect, RefusesAKeyFileOthersCouldRead) {
    if (drive_letter_paths()) GTEST_SKIP() << "the key file is Linux's";
    // Called for its side effect: the key file must exist before its permissions can be changed.
    protect("secret", entropy);
    // Turns 0600 into 0640; this single extra bit must be enough for the key to be refused.
    fs::permissions(key, fs::perms::group_read, fs::perm_options::add);
    EXPECT_THROW(protect("secret", entropy), std::system_error);
}

#ifndef _WIN32  // Acts as another Linux user.
TEST_F(Protect, AnotherUserWithACopyOfTheKeyStillCannotOpenTheBlob) {
    if (!test::can_switch_user()) GTEST_SKIP() << "needs root to act as a second user";
    const std::string blob = protect("secret", entropy);
    // Hand user "nobody" the same key, as its own private file: the user id mixed into the key
    // still keeps the blob shut.
    const fs::path other_key = temp / "nobody/vtl-protect/user.key";
    fs::create_directories(other_key.parent_path());
    fs::copy_file(key, other_key);
    // The folders change owner along with the key, so that the second user is not stopped by a
    // path it may not enter.
    for (const fs::path& p : {temp.path(), temp / "nobody", other_key.parent_path(), other_key})
        ASSERT_EQ(::chown(p.c_str(), test::NOBODY, test::NOBODY), 0);
    const std::string other_config = (temp / "nobody").string();
    const int code = test::run_as_nobody([&] {
        ::setenv("XDG_CONFIG_HOME", other_config.c_str(), 1);
        try {
            unprotect(blob, entropy);
            return 0;  // Opened: the protection failed.
        } catch (const std::system_error& e) {
            // 1 stands for a blob that was refused, 2 for another system error, such as a key that
            // could not be read. Only 1 passes, so a faulty setup is not mistaken for protection.
            return e.code() == std::errc::bad_message ? 1 : 2;
        }
    });
    EXPECT_EQ(code, 1);
}
#endif

}  // namespace
}  // namespace vtl::platform
