#include "platform/names.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace vtl::platform {
namespace {

namespace fs = std::filesystem;

using test::TempDir;
using test::write_file;

TEST(AnyCase, FindsEachComponentInTheCaseOnDiskAndKeepsTheRestAsAsked) {
    if (!names_keep_case()) GTEST_SKIP() << "this file system ignores letter case itself";
    TempDir dir;
    write_file(dir / "wtf/config.wtf", "SET a \"1\"\r\n");
    write_file(dir / "Data/enus/realmlist.wtf", "");
    struct Case {
        const char* name;
        const char* asked;
        fs::path found;
    };
    const Case cases[] = {
        {"every component in another case", "WTF/Config.wtf", dir / "wtf/config.wtf"},
        {"exact components stay", "Data/enus/realmlist.wtf", dir / "Data/enus/realmlist.wtf"},
        {"mixed", "data/enUS/REALMLIST.WTF", dir / "Data/enus/realmlist.wtf"},
        {"missing file below a found folder", "WTF/Account/x", dir / "wtf/Account/x"},
        {"missing top component", "Interface/AddOns", dir / "Interface/AddOns"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CasePath found = find_any_case(dir.path(), c.asked);
        EXPECT_EQ(found.path, c.found);
        EXPECT_TRUE(found.twins.empty());
        EXPECT_EQ(any_case(dir.path(), c.asked), c.found);
    }
}

TEST(AnyCase, PrefersTheExactNameAndNamesTheEntriesThatDifferOnlyInCase) {
    if (!names_keep_case()) GTEST_SKIP() << "this file system ignores letter case itself";
    TempDir dir;
    write_file(dir / "WTF/Config.wtf", "");
    write_file(dir / "WTF/config.wtf", "");
    write_file(dir / "wtf/CONFIG.WTF", "");

    const CasePath exact = find_any_case(dir.path(), "WTF/Config.wtf");
    EXPECT_EQ(exact.path, dir / "WTF/Config.wtf");
    EXPECT_EQ(exact.twins, (std::vector<fs::path>{dir / "wtf", dir / "WTF/config.wtf"}));

    // Without an exact match the first spelling in byte order is taken ("WTF" < "wtf", "Config" < "config").
    const CasePath folded = find_any_case(dir.path(), "Wtf/CONFIG.wtf");
    EXPECT_EQ(folded.path, dir / "WTF/Config.wtf");
    EXPECT_EQ(folded.twins, (std::vector<fs::path>{dir / "wtf", dir / "WTF/config.wtf"}));
}

TEST(AnyCase, IsTheJoinedPathWhereNamesIgnoreCase) {
    if (names_keep_case()) GTEST_SKIP() << "this file system keeps letter case";
    TempDir dir;
    write_file(dir / "wtf/config.wtf", "");
    const CasePath found = find_any_case(dir.path(), "WTF/Config.wtf");
    EXPECT_EQ(found.path, dir / "WTF/Config.wtf");
    EXPECT_TRUE(found.twins.empty());
}

}  // namespace
}  // namespace vtl::platform
