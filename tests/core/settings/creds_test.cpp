/*
 * Checks how a password is kept as an encrypted blob on disk, read back and destroyed. The tests
 * write through remember, then look at the file itself as well as at recall and have, or plant a
 * file of their own first. Two answers to an unreadable blob are kept apart: recall gives an empty
 * string, while unprotect throws a system error. The presence of a password is judged by the file,
 * so have stays true for a blob that cannot be read.
 */
#include "core/settings/creds.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/settings/config.h"
#include "support/expect_throw.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/user_sandbox.h"
#include "support/wine.h"

namespace vtl::core::settings {
namespace {

namespace fs = std::filesystem;

// Each test has its own data folder and its own user protection key.
class Creds : public ::testing::Test {
protected:
    test::UserSandbox temp;
    // Built from temp, so it must stay declared after it: members are initialised in order of
    // declaration.
    fs::path blob = temp.local() / "Vantorel" / "account.bin";
};

TEST_F(Creds, RemembersAndRecallsThePassword) {
    EXPECT_FALSE(creds::have());
    EXPECT_EQ(creds::recall(), "");
    EXPECT_TRUE(creds::remember("s3cret pässword"));
    EXPECT_EQ(creds::path(), blob);
    EXPECT_TRUE(creds::have());
    EXPECT_EQ(creds::recall(), "s3cret pässword");
    EXPECT_EQ(test::read_file(blob).find("s3cret"), std::string::npos);
    EXPECT_FALSE(fs::exists(blob.string() + ".tmp"));
    EXPECT_TRUE(creds::remember("other"));
    EXPECT_EQ(creds::recall(), "other");
}

TEST_F(Creds, EachBlobIsFreshlyEncrypted) {
    EXPECT_NE(creds::protect("same"), creds::protect("same"));
    EXPECT_EQ(creds::unprotect(creds::protect("")), "");
}

TEST_F(Creds, BlobOfAnotherUserReadsAsNoPasswordButIsStillThere) {
    VTL_LINUX_ONLY("another user is another key folder of the stand-in; Windows keeps the key itself");
    creds::remember("mine");
    // This moves the key folder but not the blob, which lies under temp.local().
    test::ScopedEnv other_user("XDG_CONFIG_HOME", (temp / "other-user/config").string());
    EXPECT_EQ(creds::recall(), "");
    EXPECT_TRUE(creds::have());
}

TEST_F(Creds, DamagedBlobReadsAsNoPassword) {
    creds::remember("mine");
    std::string bytes = test::read_file(blob);
    // Each round flips the lowest bit of one byte in a fresh copy, so exactly one byte is wrong:
    // the first, the eleventh or the last.
    for (std::size_t at : {std::size_t{0}, std::size_t{10}, bytes.size() - 1}) {
        SCOPED_TRACE(at);
        std::string damaged = bytes;
        damaged[at] = static_cast<char>(damaged[at] ^ 1);
        test::write_file(blob, damaged);
        EXPECT_EQ(creds::recall(), "");
    }
    test::write_file(blob, "");
    EXPECT_EQ(creds::recall(), "");
    EXPECT_TRUE(creds::have());
}

TEST_F(Creds, UnprotectNamesTheFailedCall) {
    test::expect_system_error([] { creds::unprotect("not a blob"); }, "CryptUnprotectData failed...");
}

TEST_F(Creds, ProtectNamesTheFailedCall) {
    VTL_LINUX_ONLY("the stand-in fails on a damaged key folder; DPAPI has none");
    // A plain file at this path keeps a folder from being made there.
    test::write_file(temp.config(), "a file where the key folder should be");
    test::expect_system_error([] { creds::protect("x"); }, "CryptProtectData failed...");
    EXPECT_THROW(creds::remember("x"), std::system_error);
    EXPECT_FALSE(creds::have());
}

TEST_F(Creds, ForgetWithoutABlobIsFalseAndChangesNothing) {
    EXPECT_FALSE(creds::forget());
    EXPECT_FALSE(fs::exists(temp.local() / "Vantorel"));
}

TEST_F(Creds, ForgetZeroesTheBlobInPlaceBeforeDeletingIt) {
    fs::create_directories(blob.parent_path());
    test::write_file(blob, std::string(230, 'k'));
    // A second name for the same file shows what was written into it before the delete.
    fs::create_hard_link(blob, temp / "witness");
    EXPECT_TRUE(creds::forget());
    EXPECT_FALSE(fs::exists(blob));
    // The length is still 230, so the old bytes were overwritten in the same file, neither
    // truncated nor written to a new one.
    EXPECT_EQ(test::read_file(temp / "witness"), std::string(230, '\0'));
    EXPECT_FALSE(creds::have());
}

TEST_F(Creds, ForgetDoesNotFollowALinkInThePlaceOfTheBlob) {
    VTL_SKIP_UNDER_WINE("symbolic links cannot be created");
    test::write_file(temp / "elsewhere", "keep me");
    fs::create_directories(blob.parent_path());
    fs::create_symlink(temp / "elsewhere", blob);
    EXPECT_FALSE(creds::forget());
    EXPECT_EQ(test::read_file(temp / "elsewhere"), "keep me");
}

TEST_F(Creds, UnprotectReplacesBytesThatAreNotUtf8) {
    // The lone FF and the cut-off sequence E2 82 each become one U+FFFD, EF BF BD. The literal is
    // split because "b" is a hex digit and would be read into the escape.
    EXPECT_EQ(creds::unprotect(creds::protect("a\xFF"
                                              "b\xE2\x82")),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
}

}  // namespace
}  // namespace vtl::core::settings
