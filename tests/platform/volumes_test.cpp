/*
 * Asks the running system about its volumes, and therefore checks relations that hold on different
 * machines instead of fixed values. Drive-letter and POSIX paths are told apart by
 * drive_letter_paths(), and missing paths must throw.
 */
#include "platform/volumes.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace vtl::platform {
namespace {

namespace fs = std::filesystem;

TEST(Volumes, RootIsTheMountPointHoldingThePath) {
    test::TempDir temp;
    const fs::path root = volume_root(temp.path());
    // Resolved first, as the temporary folder may itself be reached through a link.
    const std::string canonical = fs::canonical(temp.path()).string();
    EXPECT_EQ(canonical.rfind(root.string(), 0), 0u);
    if (drive_letter_paths())
        EXPECT_EQ(volume_root(canonical.substr(0, 3)), fs::path(canonical.substr(0, 3)));
    else
        EXPECT_EQ(volume_root("/"), fs::path("/"));
    EXPECT_THROW(volume_root(temp / "missing"), std::system_error);
}

TEST(Volumes, ListStartsAtTheRootAndHoldsFolders) {
    const auto roots = volume_roots();
    // ASSERT and not EXPECT: front() below must not be called on an empty list.
    ASSERT_FALSE(roots.empty());
    for (const fs::path& root : roots) EXPECT_TRUE(fs::is_directory(root)) << root;
    if (drive_letter_paths()) {
        for (const fs::path& root : roots) EXPECT_EQ(root.string().substr(1), ":\\") << root;
    } else {
        EXPECT_EQ(roots.front(), fs::path("/"));
    }
}

TEST(Volumes, FreeBytesOfAnExistingFolder) {
    test::TempDir temp;
    EXPECT_GT(free_bytes(temp.path()), 0u);
    EXPECT_THROW(free_bytes(temp / "missing"), std::system_error);
}

}  // namespace
}  // namespace vtl::platform
