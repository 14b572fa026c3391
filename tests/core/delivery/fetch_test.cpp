/*
 * Checks that the source reading chunks from a local folder maps a digest to its object file,
 * returns the bytes as they are and lets file system errors through unchanged.
 */
#include "core/delivery/fetch.h"

#include <gtest/gtest.h>

#include "core/delivery/manifest.h"
#include "support/temp_dir.h"

namespace vtl::core::delivery {
namespace {

using test::TempDir;

TEST(LocalSource, ReturnsTheChunkObjectBytesUnchecked) {
    TempDir store;
    const std::string digest = sha256("chunk bytes");
    test::write_file(store / chunk_path(digest), "whatever the store holds");
    EXPECT_EQ(LocalSource(store.path()).get(digest), "whatever the store holds");
}

TEST(LocalSource, MissingChunkIsTheFileSystemsErrorNotAChunkError) {
    TempDir store;
    const LocalSource source(store.path());
    try {
        source.get(sha256("absent"));
        ADD_FAILURE() << "no error";
    } catch (const ChunkError& e) {
        ADD_FAILURE() << "ChunkError: " << e.what();
    } catch (const std::system_error&) {
    }
}

TEST(LocalSource, RefusesADigestThatIsNotPlainHexadecimal) {
    TempDir store;
    test::write_file(store / "secret", "x");
    // The source is rooted in "sub", so "../../secret" and its like try to climb out of it.
    // Upper-case hexadecimal is refused as well, although it holds no path characters.
    const LocalSource source(store.path() / "sub");
    for (const char* digest : {"", "../../secret", "ab/../../secret", "ABCDEF"})
        EXPECT_THROW(source.get(digest), std::invalid_argument) << digest;
}

}  // namespace
}  // namespace vtl::core::delivery
