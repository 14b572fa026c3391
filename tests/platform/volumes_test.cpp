#include "platform/volumes.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace vtl::platform {
namespace {

namespace fs = std::filesystem;

TEST(Volumes, RootIsTheMountPointHoldingThePath) {
    test::TempDir temp;
    const fs::path root = volume_root(temp.path());
    const std::string canonical = fs::canonical(temp.path()).string();
    EXPECT_EQ(canonical.rfind(root.string(), 0), 0u);
    EXPECT_EQ(volume_root("/"), fs::path("/"));
    EXPECT_THROW(volume_root(temp / "missing"), std::system_error);
}

TEST(Volumes, ListStartsAtTheRootAndHoldsFolders) {
    const auto roots = volume_roots();
    ASSERT_FALSE(roots.empty());
    EXPECT_EQ(roots.front(), fs::path("/"));
    for (const fs::path& root : roots) EXPECT_TRUE(fs::is_directory(root)) << root;
    EXPECT_FALSE(drive_letter_paths());
}

TEST(Volumes, FreeBytesOfAnExistingFolder) {
    test::TempDir temp;
    EXPECT_GT(free_bytes(temp.path()), 0u);
    EXPECT_THROW(free_bytes(temp / "missing"), std::system_error);
}

}  // namespace
}  // namespace vtl::platform
