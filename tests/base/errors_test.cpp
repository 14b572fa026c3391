/*
 * Checks the words that errors turn into. One error of each kind goes to describe() through a
 * std::exception reference and must come back as plain text or behind its kind's prefix, and
 * FilesInUse is checked for the message and the path order it gives.
 */
#include "base/errors.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/http.h"

namespace vtl {
namespace {

TEST(Describe, PassesOurSentencesThroughAndNamesEveryOtherKind) {
    const std::filesystem::filesystem_error fs_error(
        "cannot open", std::make_error_code(std::errc::no_such_file_or_directory));
    struct Case {
        const char* name;
        // A reference keeps the dynamic type that describe() has to tell apart, since a copy into
        // std::exception would slice it off. The errors are named locals so that they outlive the
        // table.
        const std::exception& error;
        std::string text;
    };
    const ChunkError chunk("Data/common.MPQ: chunk 2 failed verification");
    const Cancelled cancelled;
    const platform::HttpError network("404 Not Found");
    const std::invalid_argument invalid("bad digest");
    const std::runtime_error other("boom");
    const Case cases[] = {
        {"ours", chunk, "Data/common.MPQ: chunk 2 failed verification"},
        {"cancelled", cancelled, "cancelled"},
        {"network", network, "NetworkError: 404 Not Found"},
        {"file system", fs_error, std::string("FileSystemError: ") + fs_error.what()},
        {"invalid value", invalid, "InvalidValue: bad digest"},
        {"anything else", other, "InternalError: boom"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(c.error), c.text);
    }
    EXPECT_EQ(kind_of(cancelled), "Cancelled");
}

TEST(FilesInUse, WordsOneAndManyPathsSortedWithoutRegardToCase) {
    const FilesInUse one({"Wow.exe"});
    EXPECT_STREQ(one.what(),
                 "1 file could not be replaced because it is in use: Wow.exe. "
                 "Close the game completely, then try again.");

    // The paths go in reversed. Plain byte order would put B.dll, D.dll and F.dll ahead of a.dll.
    // The message lists five and counts the rest, 7 - 5 = 2, while paths() still reaches the last
    // one.
    const FilesInUse seven({"g.dll", "F.dll", "e.dll", "D.dll", "c.dll", "B.dll", "a.dll"});
    EXPECT_STREQ(seven.what(),
                 "7 files could not be replaced because they are in use: a.dll, B.dll, c.dll, D.dll, e.dll"
                 " and 2 more. Close the game completely, then try again.");
    EXPECT_EQ(seven.paths().front(), "a.dll");
    EXPECT_EQ(seven.paths().back(), "g.dll");
}

}  // namespace
}  // namespace vtl
