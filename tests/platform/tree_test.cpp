#include "platform/tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/fs.h"
#include "support/temp_dir.h"

namespace vtl::platform {
namespace {

using test::TempDir;
using test::write_file;

TEST(TreeLinks, TellsLinksFromFoldersAndFilesAndRemovesOnlyTheLink) {
    TempDir dir;
    write_file(dir / "target/keep.txt", "keep");
    fs::create_directory_symlink(dir / "target", dir / "folder-link");
    fs::create_symlink(dir / "missing", dir / "dangling");
    EXPECT_TRUE(is_link_or_junction(dir / "folder-link"));
    EXPECT_TRUE(is_link_or_junction(dir / "dangling"));
    EXPECT_FALSE(is_link_or_junction(dir / "target"));
    EXPECT_FALSE(is_link_or_junction(dir / "target/keep.txt"));
    EXPECT_FALSE(is_link_or_junction(dir / "nothing"));

    remove_link(dir / "folder-link");
    remove_link(dir / "dangling");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "folder-link")));
    EXPECT_EQ(test::read_file(dir / "target/keep.txt"), "keep");
    try {
        remove_link(dir / "target");
        ADD_FAILURE() << "removed a folder as a link";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::invalid_argument);
    }
    EXPECT_TRUE(fs::is_directory(dir / "target"));
}

TEST(TreeRemove, DeletesATreeButNeverWhatLinksInsideItPointAt) {
    TempDir dir;
    write_file(dir / "outside/precious.txt", "precious");
    write_file(dir / "tree/a/b/file.txt", "x");
    fs::create_directory_symlink(dir / "outside", dir / "tree/a/folder-link");
    fs::create_symlink(dir / "outside/precious.txt", dir / "tree/file-link");
    fs::permissions(dir / "tree/a/b", fs::perms::owner_read | fs::perms::owner_exec);  // read-only folder

    EXPECT_TRUE(remove_tree(dir / "tree"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "tree")));
    EXPECT_EQ(test::read_file(dir / "outside/precious.txt"), "precious");
}

TEST(TreeRemove, ALinkGivenAsTheTreeIsRemovedAsALink) {
    TempDir dir;
    write_file(dir / "outside/precious.txt", "precious");
    fs::create_directory_symlink(dir / "outside", dir / "link");
    EXPECT_TRUE(remove_tree(dir / "link"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
    EXPECT_EQ(test::read_file(dir / "outside/precious.txt"), "precious");
    EXPECT_TRUE(remove_tree(dir / "never-there"));
}

TEST(TreeRemove, AHeldFileStaysWithTheFoldersAboveItAndTheRestGoes) {
    TempDir dir;
    write_file(dir / "tree/held/in-use.dat", "x");
    write_file(dir / "tree/held/free.dat", "y");
    write_file(dir / "tree/other/free.dat", "z");
    {
        HeldFile held(dir / "tree/held/in-use.dat");
        EXPECT_FALSE(remove_tree(dir / "tree"));
        EXPECT_TRUE(fs::exists(dir / "tree/held/in-use.dat"));
        EXPECT_FALSE(fs::exists(dir / "tree/held/free.dat"));
        EXPECT_FALSE(fs::exists(dir / "tree/other"));
    }
    EXPECT_TRUE(remove_tree(dir / "tree"));
    EXPECT_FALSE(fs::exists(dir / "tree"));
}

TEST(TreeRename, RefusesAFolderWithAHeldFileInsideAsInUse) {
    TempDir dir;
    write_file(dir / "from/deep/in-use.dat", "x");
    HeldFile held(dir / "from/deep/in-use.dat");
    try {
        rename_entry(dir / "from", dir / "to");
        ADD_FAILURE() << "renamed a folder in use";
    } catch (const std::system_error& e) {
        EXPECT_TRUE(is_refusal(e.code())) << e.what();
    }
    EXPECT_TRUE(fs::exists(dir / "from/deep/in-use.dat"));
    EXPECT_FALSE(fs::exists(dir / "to"));
}

TEST(TreeRename, NeverReplacesAnExistingEntry) {
    TempDir dir;
    fs::create_directories(dir / "from");
    fs::create_directories(dir / "to");  // Empty: POSIX rename alone would replace it.
    try {
        rename_entry(dir / "from", dir / "to");
        ADD_FAILURE() << "replaced an existing folder";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::file_exists);
    }
    EXPECT_TRUE(fs::exists(dir / "from"));
}

TEST(TreeRename, MovesALinkAsTheLinkItself) {
    TempDir dir;
    write_file(dir / "source/file.txt", "x");
    write_file(dir / "source/held.txt", "x");
    HeldFile held(dir / "source/held.txt");  // Inside the target of the link, so never looked at.
    fs::create_directory_symlink(dir / "source", dir / "link");
    rename_entry(dir / "link", dir / "moved");
    EXPECT_TRUE(is_link_or_junction(dir / "moved"));
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir / "source")));
}

}  // namespace
}  // namespace vtl::platform
