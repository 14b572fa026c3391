/*
 * Checks how the names in an archive are turned into pairs of source folder and install name,
 * without touching a real archive. plan_layout() works from the names alone; given a reader, it
 * can also look inside competing .toc files and prefer one made for this client. The reader here
 * is a function over a map, and the last test checks the parsing of the interface lines by itself.
 */
#include "core/addons/layout.h"

#include <gtest/gtest.h>

#include <map>

namespace vtl::core::addons {
namespace {

// An archive's entries by name, as plan_layout's reader sees them.
ReadEntry reader(std::map<std::string, std::string> files) {
    // The map is moved into the returned function, which therefore owns its files and can be
    // called after reader() has returned.
    return [files = std::move(files)](std::string_view name) -> std::optional<std::string> {
        const auto found = files.find(std::string(name));
        if (found == files.end()) return std::nullopt;
        return found->second;
    };
}

TEST(PlanLayout, ChoosesAddonFoldersAndTheirInstallNames) {
    struct Case {
        const char* name;
        std::vector<std::string> entries;
        Layout want;
    };
    // A .toc claims everything below its folder, so LibX inside Alpha is no addon of its own, and
    // a .toc at the root even takes in Beta. Depth goes before spelling: z comes ahead of
    // a/b/Deep. When no .toc bears the folder's name the shortest wins, so x becomes Bbb, which
    // ties with Aaa but stands first in the archive.
    const Case cases[] = {
        {"release archive", {"Alpha/Alpha.toc", "Alpha/core.lua"}, {{"Alpha", "Alpha"}}},
        {"repository archive",
         {"Alpha-main-3f2a9c/README.md", "Alpha-main-3f2a9c/Alpha/Alpha.toc"},
         {{"Alpha-main-3f2a9c/Alpha", "Alpha"}}},
        {"library inside", {"Alpha/Alpha.toc", "Alpha/Libs/LibX/LibX.toc"}, {{"Alpha", "Alpha"}}},
        {"toc at the root", {"Alpha.toc", "core.lua", "media/x.tga"}, {{"", "Alpha"}}},
        {"root contains all", {"Alpha.toc", "Beta/Beta.toc"}, {{"", "Alpha"}}},
        {"single toc names the folder", {"beta-release/Beta.toc"}, {{"beta-release", "Beta"}}},
        {"backslashes", {"Alpha\\Alpha.toc", "Alpha\\Libs\\LibX\\LibX.toc"}, {{"Alpha", "Alpha"}}},
        {"extension in any case", {"Alpha/Alpha.TOC"}, {{"Alpha", "Alpha"}}},
        {"two addons, character order",
         {"Zeta/Zeta.toc", "Alpha/Alpha.toc"},
         {{"Alpha", "Alpha"}, {"Zeta", "Zeta"}}},
        {"shallowest first", {"a/b/Deep/Deep.toc", "z/Top.toc"}, {{"z", "Top"}, {"a/b/Deep", "Deep"}}},
        {"no toc", {"Alpha/core.lua", "README.toc.txt"}, {}},
        {"shortest, first on a tie", {"x/Bbb.toc", "x/Aaa.toc", "x/Cccc.toc"}, {{"x", "Bbb"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plan_layout(c.entries), c.want);
    }
}

TEST(PlanLayout, PicksTheFlavourWhoseInterfaceThisClientAccepts) {
    const std::vector<std::string> names = {"Alpha/Alpha.toc", "Alpha/Alpha-335.toc", "Alpha/Alpha-BCC.toc"};
    // The matching file starts with a byte order mark, indents its interface line, writes the key
    // in capitals and ends lines with CRLF; none of this may hide the number.
    const ReadEntry read =
        reader({{"Alpha/Alpha.toc", "## Interface: 00000\n"},
                {"Alpha/Alpha-335.toc", "\xEF\xBB\xBF## Title: A\r\n  ## INTERFACE: 30300\r\n"},
                {"Alpha/Alpha-BCC.toc", "## Interface: 20504\n"}});
    // The interface is judged before the name: Alpha-335 wins with 30300 although Alpha.toc
    // matches the folder, and the install name follows the chosen file.
    EXPECT_EQ(plan_layout(names, read), (Layout{{"Alpha", "Alpha-335"}}));
    // Without a reader the interfaces are unknown, and the folder's own name wins.
    EXPECT_EQ(plan_layout(names), (Layout{{"Alpha", "Alpha"}}));
    // None inside the range: all stay candidates; the shortest, first in archive order, wins.
    const ReadEntry none = reader({{"w/Bb.toc", "## Interface: 90000"}, {"w/Aa.toc", "## Interface: 11302"}});
    EXPECT_EQ(plan_layout({"w/Bb.toc", "w/Aa.toc"}, none), (Layout{{"w", "Bb"}}));
    // A single .toc is never judged by its interface.
    EXPECT_EQ(plan_layout({"w/Old.toc"}, reader({{"w/Old.toc", "## Interface: 11200"}})),
              (Layout{{"w", "Old"}}));
}

TEST(Interfaces, ReadsEveryNumberOfEveryInterfaceLine) {
    // A number counts only when it stands alone, so x12 gives nothing. The Notes line is ignored
    // although it holds 30000, the key is accepted in lower case and without a colon, and a stray
    // byte before 99 does no harm.
    const ReadEntry read = reader({{"A/A.toc",
                                    "## Interface: 30300, 30400 x12 40000\n## Notes: 30000\n"
                                    "## interface 11200\n## Interface:\xFF 99\n"},
                                   {"B.Toc", "## Interface: 30300"}});
    EXPECT_EQ(detail::interfaces(read, "A", "A.toc"),
              (std::vector<std::uint64_t>{30300, 30400, 40000, 11200, 99}));
    // An empty folder means the archive's root, so the name is looked up without a leading slash.
    EXPECT_EQ(detail::interfaces(read, "", "B.Toc"), (std::vector<std::uint64_t>{30300}));
    EXPECT_TRUE(detail::interfaces(read, "A", "missing.toc").empty());
    // Stands for an entry that cannot be unpacked. The error is taken as having no known
    // interface, so it does not escape to the caller.
    const ReadEntry broken = [](std::string_view) -> std::optional<std::string> {
        throw std::runtime_error("crc");
    };
    EXPECT_TRUE(detail::interfaces(broken, "A", "A.toc").empty());
}

}  // namespace
}  // namespace vtl::core::addons
