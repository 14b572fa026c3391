// The hidden and system attributes read through a junction, as the header promises.
#include "platform/attributes.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "support/junction.h"
#include "support/temp_dir.h"
#include "support/wine.h"

namespace vtl::platform {
namespace {

TEST(FileAttributesThroughLinks, AJunctionAnswersWithItsTargetsAttributes) {
    VTL_SKIP_UNDER_WINE("junctions cannot be created (FSCTL_SET_REPARSE_POINT is not supported)");
    test::TempDir dir;
    test::write_file(dir / "Data/patch-A.MPQ", "x");
    ASSERT_TRUE(::SetFileAttributesW((dir / "Data").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    test::make_junction(dir / "linked", dir / "Data");
    const FileAttributes through = file_attributes(dir / "linked");
    EXPECT_TRUE(through.hidden);
    EXPECT_TRUE(through.system);
    ::RemoveDirectoryW((dir / "linked").c_str());  // The junction alone, before the folder's attributes go.
    ::SetFileAttributesW((dir / "Data").c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
}  // namespace vtl::platform
