#include "core/launch/client_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>

#include "base/errors.h"
#include "base/text.h"
#include "core/launch/launch.h"
#include "core/launch/session.h"
#include "platform/process.h"
#include "support/expect_throw.h"
#include "support/fake_wow.h"
#include "support/other_user.h"
#include "support/temp_dir.h"
#include "support/wine.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace vtl::core::launch {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using namespace std::string_view_literals;

constexpr std::string_view HOST = "logon.example.org";
// The full content of a freshly written realmlist.wtf, with its CR LF. Tests compare whole files
// with it, so an extra line or a different ending fails.
constexpr std::string_view REALM_LINE = "set realmlist logon.example.org\r\n";

// A directory listing has no defined order, so results that follow one are sorted before they are
// compared.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Whether this process can still read a file whose read permission was removed (true for root).
bool reads_despite_permissions(const fs::path& file) {
    // Opening the file is the dependable test, because the mode bits alone do not show that root
    // is exempt from them.
    std::FILE* f = std::fopen(file.string().c_str(), "rb");
    if (f) std::fclose(f);
    return f != nullptr;
}

// ---- Locale folders

TEST(Locales, TakesFoldersWithALowerAndAnUpperHalf) {
    TempDir dir;
    // A name needs two lower-case and then two upper-case places. Characters without case are
    // tolerated next to a letter, so e1US and en_X pass, but 12US has no letter in its first half
    // and fails. The last name has four characters but five bytes, and is refused.
    for (const char* folder :
         {"enUS", "deDE", "zhTW", "e1US", "en_X", "ENUS", "enus", "Data", "12US", "eNUS", "enU", "enUSx",
          "\xC3\xB1"
          "eUS"})
        fs::create_directories(dir / ("Data/" + std::string(folder)));
    test::write_file(dir / "Data/frFR", "a file, not a folder");
    EXPECT_EQ(sorted(locales(dir.path())),
              (std::vector<std::string>{"deDE", "e1US", "enUS", "en_X", "zhTW"}));
}

TEST(Locales, IsEmptyWithoutADataFolder) {
    // A missing Data folder and a file of that name both give an empty list, whereas the next
    // tests cover a Data that is there but cannot be opened, which is an error.
    TempDir dir;
    EXPECT_TRUE(locales(dir.path()).empty());
    test::write_file(dir / "Data", "a file named Data");
    EXPECT_TRUE(locales(dir.path()).empty());
}

TEST(Locales, FailsWhenDataCannotBeListed) {
    VTL_LINUX_ONLY("POSIX permissions");
    TempDir dir;
    // Resolving this link ends in an error about too many links and not in "not found", so it
    // cannot be mistaken for a missing folder.
    fs::create_directory_symlink(dir / "Data", dir / "Data");  // A link to itself cannot be followed.
    EXPECT_THROW(locales(dir.path()), fs::filesystem_error);
}

TEST(Locales, FailsWhenDataMayNotBeListed) {
    TempDir dir;
    fs::create_directories(dir / "Data/enUS");
    // Run as root, the refusal is staged for "nobody", who owns the install folder.
    test::give_to_nobody(dir.path());
    test::give_to_nobody(dir / "Data");
    fs::permissions(dir / "Data", fs::perms::none);
    std::error_code ec;
    // Tries the listing as the current user. If it succeeds, the removed permissions do not bind
    // this account, and the test makes sense only when it can switch to another one.
    fs::directory_iterator probe(dir / "Data", ec);
    if (!ec && !test::can_switch_user()) {
        // The permissions are put back before skipping, so that the temporary folder can be
        // cleaned up.
        fs::permissions(dir / "Data", fs::perms::owner_all);
        GTEST_SKIP() << "permissions do not bind this user";
    }
    // Turns the outcome into plain text, so that it can be handed back from the run under another
    // account. "set" means that no exception came.
    const auto realm_lists = [&] {
        try {
            set_realmlist(dir.path(), HOST);
        } catch (const GameConfigError& e) {
            return std::string(e.what());
        }
        return std::string("set");
    };
    const std::optional<std::string> answer =
        test::can_switch_user() ? test::answer_as_nobody(realm_lists) : std::optional(realm_lists());
    // The realm lists say which folder stopped them, and what to do.
    EXPECT_EQ(answer,
              utf8_of(dir / "Data") +
                  " cannot be opened with your account, so the realm lists in it cannot be pointed at the "
                  "realm. Give your account access to that folder, then try again.");
    // Restores access once the answer is in. The check below shows that the install folder's own
    // realm list was not written before the failure.
    fs::permissions(dir / "Data", fs::perms::owner_all);
    EXPECT_FALSE(fs::exists(dir / "realmlist.wtf"));
}

// ---- Realm lists

TEST(SetRealmlist, WritesEachLocaleFolderThenTheInstallFolder) {
    VTL_LINUX_ONLY("Windows folder names ignore case, so enUS and ENUS are one folder");
    TempDir dir;
    fs::create_directories(dir / "Data/enUS");
    fs::create_directories(dir / "Data/enGB");
    // Where case matters this is a folder of its own, and its name does not have the lower-case
    // half of a locale, so it must stay without a realm list.
    fs::create_directories(dir / "Data/ENUS");
    test::write_file(dir / "Data/deDE", "not a folder");

    const std::vector<fs::path> written = set_realmlist(dir.path(), HOST);
    ASSERT_EQ(written.size(), 3u);
    // The file in the install folder comes last, after those of the locale folders. The loop below
    // relies on this and leaves out the final entry.
    EXPECT_EQ(written.back(), dir.path() / "realmlist.wtf");
    std::vector<std::string> locale_targets;
    for (std::size_t i = 0; i + 1 < written.size(); ++i) {
        EXPECT_EQ(written[i].filename(), "realmlist.wtf");
        locale_targets.push_back(written[i].parent_path().filename().string());
        EXPECT_EQ(test::read_file(written[i]), REALM_LINE);
    }
    EXPECT_EQ(sorted(locale_targets), (std::vector<std::string>{"enGB", "enUS"}));
    EXPECT_EQ(test::read_file(dir / "realmlist.wtf"), REALM_LINE);
    EXPECT_FALSE(fs::exists(dir / "Data/ENUS/realmlist.wtf"));
}

TEST(SetRealmlist, KeepsAFileThatAlreadyHoldsTheLineAndRewritesAnyOther) {
    struct Case {
        const char* name;
        std::string_view before;
        bool kept;
    };
    // A file is kept when its single line matches apart from case, surrounding white space and
    // blank lines. U+00A0 and U+3000 count as white space, a byte-order mark does not. A second
    // line forces a rewrite, which drops that line.
    const Case cases[] = {
        {"right line", "set realmlist logon.example.org\r\n", true},
        {"capitals and blank lines after", "SET REALMLIST LOGON.EXAMPLE.ORG\r\n\r\n  \n", true},
        {"Unicode white space around, no line end", "\xC2\xA0set realmlist logon.example.org\xE3\x80\x80",
         true},
        {"a second line", "set realmlist logon.example.org\r\nset patchlist x\r\n", false},
        {"byte-order mark", "\xEF\xBB\xBFset realmlist logon.example.org\r\n", false},
        {"other host", "set realmlist elsewhere.example\r\n", false},
        {"invalid bytes", "set realmlist logon.example.org\xFF", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        test::write_file(dir / "realmlist.wtf", c.before);
        // The path is returned for kept files as well, so the result lists the files that now name
        // the host and not just those written in this call.
        EXPECT_EQ(set_realmlist(dir.path(), HOST), std::vector<fs::path>{dir.path() / "realmlist.wtf"});
        EXPECT_EQ(test::read_file(dir / "realmlist.wtf"), c.kept ? c.before : REALM_LINE);
    }
}

TEST(SetRealmlist, LeavesOutTargetsItCannotWriteAndGoesOn) {
    TempDir dir;
    // The new content goes to a .tmp file first and then replaces the target. A folder with that
    // name blocks the first step here, while the next line blocks the second.
    fs::create_directories(dir / "Data/enUS/realmlist.wtf.tmp");  // The temporary file cannot be made.
    fs::create_directories(dir / "realmlist.wtf/inside");         // A folder in the way.

    EXPECT_TRUE(set_realmlist(dir.path(), HOST).empty());
    EXPECT_TRUE(fs::is_directory(dir / "realmlist.wtf/inside"));
    EXPECT_FALSE(fs::exists(dir / "Data/enUS/realmlist.wtf"));
    // The temporary file had already been written when the replace failed, so it has to be removed
    // again.
    EXPECT_FALSE(fs::exists(dir / "realmlist.wtf.tmp"));

    // Frees one of the two targets. The locale folder is still blocked, so the install folder's
    // file is the single result.
    fs::remove_all(dir / "realmlist.wtf");
    EXPECT_EQ(set_realmlist(dir.path(), HOST), std::vector<fs::path>{dir.path() / "realmlist.wtf"});
}

TEST(SetRealmlist, FailsBeforeWritingAnythingWhenDataCannotBeListed) {
    VTL_LINUX_ONLY("POSIX permissions");
    TempDir dir;
    fs::create_directory_symlink(dir / "Data", dir / "Data");
    // Listing Data comes before the first write, so a failure there leaves even the install
    // folder's file unwritten. The advice differs from the one for missing permissions: here the
    // entry itself has to be moved away.
    test::expect_throw<GameConfigError>(
        [&] { set_realmlist(dir.path(), HOST); },
        utf8_of(dir / "Data") +
            " cannot be opened, so the realm lists in it cannot be pointed at "
            "the realm. Move it out of the game folder, then run Repair.");
    EXPECT_FALSE(fs::exists(dir / "realmlist.wtf"));
}

TEST(SetRealmlist, RefusesAHostWithALineBreak) {
    TempDir dir;
    // The host goes into the file as it is, so a line break would add a second command. It is
    // refused before a file is opened for writing.
    EXPECT_THROW(set_realmlist(dir.path(), "logon.example.org\r\nset realmlist other"),
                 std::invalid_argument);
    EXPECT_FALSE(fs::exists(dir / "realmlist.wtf"));
}

// ---- Config.wtf merge

TEST(ConfigWtf, LivesInTheWtfFolder) {
    EXPECT_EQ(config_wtf("/games/wow"), fs::path("/games/wow") / "WTF" / "Config.wtf");
}

TEST(Representable, RejectsQuotesAndLineBreaksOnly) {
    EXPECT_TRUE(representable(""));
    // A value is written between double quotes on one line without escaping, so backslashes,
    // apostrophes and bytes beyond ASCII pass. A double quote or a line break would end the value
    // early.
    EXPECT_TRUE(representable("name with spaces and \\ and ' and \xC3\xA9"));
    for (std::string_view bad : {"a\"b", "a\rb", "a\nb", "\""}) EXPECT_FALSE(representable(bad)) << bad;
}

// Each row merges realmList into a player's Config.wtf. Every line the merge does not set comes back,
// byte for byte: other lines first in their order, then the CVars in first-line order.
TEST(SetCvars, KeepsEveryLineItDoesNotSet) {
    struct Case {
        const char* name;
        // Views instead of C strings, because the row with NUL bytes uses sv literals that carry
        // their length; a C string would end at the first NUL.
        std::string_view before, after;
    };
    // A line counts as a CVar when it has a capital SET, a name and a quoted value, and names are
    // case-sensitive. A known CVar keeps its place and a new one goes to the end. For duplicates
    // the first line gives the place and the last one the value: a "1", b "2", a "3" becomes a
    // "3", b "2". Blank lines are dropped, and written lines end in CR LF.
    const Case cases[] = {
        {"replaced in place", "SET a \"1\"\r\nSET realmList \"old\"\r\nSET b \"2\"\r\n",
         "SET a \"1\"\r\nSET realmList \"r\"\r\nSET b \"2\"\r\n"},
        {"invalid UTF-8 kept as it is", "SET a \"\xFF\xFE\"\r\n\xC3(\x80 other\r\n",
         "\xC3(\x80 other\r\nSET a \"\xFF\xFE\"\r\nSET realmList \"r\"\r\n"},
        {"byte-order mark on a CVar line", "\xEF\xBB\xBFSET a \"1\"\r\nSET b \"2\"\r\n",
         "\xEF\xBB\xBFSET a \"1\"\r\nSET b \"2\"\r\nSET realmList \"r\"\r\n"},
        {"byte-order mark alone", "\xEF\xBB\xBF\r\nSET a \"1\"\r\n",
         "\xEF\xBB\xBF\r\nSET a \"1\"\r\nSET realmList \"r\"\r\n"},
        {"CR line ends", "SET a \"1\"\rnote\rSET b \"2\"\r",
         "note\r\nSET a \"1\"\r\nSET b \"2\"\r\nSET realmList \"r\"\r\n"},
        {"mixed line ends, none at the end", "A\nB\r\nC\rSET a \"1\"\n\r\nD",
         "A\r\nB\r\nC\r\nD\r\nSET a \"1\"\r\nSET realmList \"r\"\r\n"},
        {"blank lines of Unicode white space", " \t\r\n\xC2\xA0\xE3\x80\x80\r\nSET a \"1\"\r\n\r\n",
         "SET a \"1\"\r\nSET realmList \"r\"\r\n"},
        {"white space around other lines", "  # note \t\r\n", "  # note \t\r\nSET realmList \"r\"\r\n"},
        {"odd spacing normalised",
         "\tSET\xC2\xA0"
         "a   \"1\"  \r\n",
         "SET a \"1\"\r\nSET realmList \"r\"\r\n"},
        {"lower-case set lines", "SET a \"1\"\r\nset b \"2\"\r\nSet c \"3\"\r\nset realmList \"x\"\r\n",
         "set b \"2\"\r\nSet c \"3\"\r\nset realmList \"x\"\r\nSET a \"1\"\r\nSET realmList \"r\"\r\n"},
        {"duplicated names",
         "SET a \"1\"\r\nSET b \"2\"\r\nSET a \"3\"\r\nSET realmList \"x\"\r\nSET realmList \"y\"",
         "SET a \"3\"\r\nSET b \"2\"\r\nSET realmList \"r\"\r\n"},
        {"values holding quotes", "SET a \"x\"y\"\r\nSET b \"\"\"\r\n",
         "SET a \"x\"y\"\r\nSET b \"\"\"\r\nSET realmList \"r\"\r\n"},
        {"word after the value", "SET a \"1\" b\r\n", "SET a \"1\" b\r\nSET realmList \"r\"\r\n"},
        {"names differing in case", "SET realmlist \"x\"\r\n",
         "SET realmlist \"x\"\r\nSET realmList \"r\"\r\n"},
        {"NUL bytes", "SET a \"\0\"\r\n\0\r\n"sv, "\0\r\nSET a \"\0\"\r\nSET realmList \"r\"\r\n"sv},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        test::write_file(dir / "WTF/Config.wtf", c.before);
        const CvarMerge merge = set_cvars(dir.path(), {{"realmList", "r"}});
        EXPECT_EQ(merge.config, config_wtf(dir.path()));
        EXPECT_TRUE(merge.skipped.empty());
        EXPECT_EQ(test::read_file(merge.config), c.after);
        EXPECT_FALSE(fs::exists(dir / "WTF/Config.wtf.tmp"));

        set_cvars(dir.path(), {{"realmList", "r"}});  // The written form is the merge's fixed point.
        EXPECT_EQ(test::read_file(merge.config), c.after);
    }
}

TEST(SetCvars, KeepsHugeLinesAndThousandsOfCvars) {
    TempDir dir;
    const std::string long_other(1 << 20, 'x');
    const std::string long_value(1 << 20, 'v');
    std::string before = long_other + "\n";
    std::string after = long_other + "\r\n";
    // The 5000 names appear twice. The second round sets the values and the first the order, so
    // 10000 lines shrink to 5000 that hold their own number.
    for (int i = 0; i < 5000; ++i) before += "SET cvar" + std::to_string(i) + " \"old\"\n";
    for (int i = 0; i < 5000; ++i)
        before += "SET cvar" + std::to_string(i) + " \"" + std::to_string(i) + "\"\n";
    before += "SET big \"" + long_value + "\"";
    for (int i = 0; i < 5000; ++i)
        after += "SET cvar" + std::to_string(i) + " \"" + std::to_string(i) + "\"\r\n";
    after += "SET big \"" + long_value + "\"\r\nSET accountName \"player\"\r\n";
    test::write_file(dir / "WTF/Config.wtf", before);

    set_cvars(dir.path(), {{"accountName", "player"}});
    // EXPECT_TRUE on the comparison instead of EXPECT_EQ, which would print both texts of more
    // than two megabytes on a failure.
    EXPECT_TRUE(test::read_file(dir / "WTF/Config.wtf") == after);
}

TEST(SetCvars, CreatesAMissingFileWithOnlyTheMergedCvars) {
    TempDir dir;
    // A name without a value asks for its removal. Since there is no such line, it leaves no trace
    // in the file and is not counted as skipped.
    const CvarMerge merge =
        set_cvars(dir.path(), {{"realmList", "r"}, {"accountName", "player"}, {"gone", {}}});
    EXPECT_EQ(test::read_file(dir / "WTF/Config.wtf"),
              "SET realmList \"r\"\r\nSET accountName \"player\"\r\n");
    EXPECT_TRUE(merge.skipped.empty());
}

TEST(SetCvars, SkipsValuesItCannotWriteAndRemovesTheirOlderLines) {
    TempDir dir;
    test::write_file(
        dir / "WTF/Config.wtf",
        "SET a \"1\"\r\nSET accountName \"old\"\r\nSET b \"2\"\r\nSET c \"3\"\r\nSET d \"4\"\r\n");
    // A value that cannot be written still removes the older line, so the client does not start
    // with an outdated setting. For repeated names the last change counts: f ends with "yes" and
    // is written, g ends as a removal, and h ends with a quoted value and is skipped despite its
    // good first one.
    const CvarMerge merge = set_cvars(dir.path(), {{"accountName", "pl\"ayer"},
                                                   {"b", "line\r\nSET realmList \"evil\""},
                                                   {"c", "x\ny"},
                                                   {"e", "\"quoted\""},
                                                   {"two words", "1"},
                                                   {"", "1"},
                                                   {"realmList", "r"},
                                                   {"f", "\"no\""},
                                                   {"f", "yes"},
                                                   {"g", "\"no\""},
                                                   {"g", std::nullopt},
                                                   {"h", "yes"},
                                                   {"h", "\"no\""}});
    // A later change to the same name decides whether it counts as skipped.
    EXPECT_EQ(merge.skipped, (std::vector<std::string>{"accountName", "b", "c", "e", "two words", "", "h"}));
    EXPECT_EQ(test::read_file(dir / "WTF/Config.wtf"),
              "SET a \"1\"\r\nSET d \"4\"\r\nSET realmList \"r\"\r\nSET f \"yes\"\r\n");
}

TEST(SetCvars, RemovesNamesMappedToNoValueAndNormalisesAnyway) {
    TempDir dir;
    test::write_file(dir / "WTF/Config.wtf", "SET a \"1\"\n\nSET vantorelSession \"s\"\n# note");
    // Besides removing the CVar, the merge moves the other line to the front, drops the blank one
    // and gives the last line its missing line end.
    set_cvars(dir.path(), {{"vantorelSession", {}}});
    EXPECT_EQ(test::read_file(dir / "WTF/Config.wtf"), "# note\r\nSET a \"1\"\r\n");
    // Nothing is left to remove or to tidy, so the second merge has to reproduce the file exactly.
    set_cvars(dir.path(), {{"notThere", {}}});
    EXPECT_EQ(test::read_file(dir / "WTF/Config.wtf"), "# note\r\nSET a \"1\"\r\n");
}

TEST(SetCvars, FailsAndLeavesAConfigWtfItCannotReadAsItIs) {
    VTL_LINUX_ONLY("POSIX permissions");
    const std::string left = ", so the launcher left it as it is and could not write the game's settings. ";
    // Shared by two rows: a link whose target is missing and a link to itself both get this text,
    // since the player can solve both in the same way.
    const std::string dangling =
        " is a link to a file that is not there" + left +
        "Delete the link (the game makes the file anew) or put the file back, then try again.";
    struct Case {
        const char* name;
        // Lambdas without captures convert to plain function pointers, which lets each row bring
        // its own set-up and its own check that the entry is still there.
        void (*make)(const fs::path& config);
        bool (*unchanged)(const fs::path& config);
        std::string says;  // after the file's path
    };
    const Case cases[] = {
        {"folder", [](const fs::path& p) { fs::create_directories(p / "inside"); },
         [](const fs::path& p) { return fs::is_directory(p / "inside"); },
         " is a folder instead of the game's settings file" + left +
             "Move that folder out of the WTF folder (the game makes the file anew), then try again."},
        {"link to nothing",
         [](const fs::path& p) { fs::create_symlink(p.parent_path() / "elsewhere.wtf", p); },
         [](const fs::path& p) { return fs::is_symlink(p) && !fs::exists(p); }, dangling},
        {"link to itself", [](const fs::path& p) { fs::create_symlink(p, p); },
         [](const fs::path& p) { return fs::is_symlink(p); }, dangling},
#ifndef _WIN32
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
         [](const fs::path& p) { return fs::is_fifo(p); },
         " is not an ordinary file" + left + "Move it out of the WTF folder, then try again."},
#endif
    };
    // The kind of the entry must be known before it is opened. Opening a FIFO for reading would
    // wait for a writer and hang the launcher, so that row also guards against a test that never
    // ends.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::create_directories(dir / "WTF");
        const fs::path config = dir / "WTF/Config.wtf";
        c.make(config);
        test::expect_throw<GameConfigError>(
            [&] {
                set_cvars(dir.path(), {{"realmList", "r"}});
            },
            utf8_of(config) + c.says);
        EXPECT_TRUE(c.unchanged(config));
        EXPECT_FALSE(fs::exists(dir / "WTF/Config.wtf.tmp"));
    }
}

TEST(SetCvars, FailsAndLeavesAFileWithoutReadPermissionAsItIs) {
    TempDir dir;
    test::write_file(dir / "WTF/Config.wtf", "SET a \"1\"\r\n");
    // Run as root, the refusal is staged for "nobody", who owns the settings folder and file.
    test::let_others_through(dir.path());
    test::give_to_nobody(dir / "WTF");
    test::give_to_nobody(dir / "WTF/Config.wtf");
    // The file stays writable but cannot be read. Merging without reading it would throw away the
    // player's lines, so the call has to fail.
    fs::permissions(dir / "WTF/Config.wtf", fs::perms::owner_write);
    if (!test::can_switch_user() && reads_despite_permissions(dir / "WTF/Config.wtf"))
        GTEST_SKIP() << "permissions do not bind this user";
    EXPECT_TRUE(test::throws_for_unprivileged<std::system_error>([&] {
        set_cvars(dir.path(), {{"realmList", "r"}});
    }));
    // Read access is added back so that the test itself can check the content.
    fs::permissions(dir / "WTF/Config.wtf", fs::perms::owner_read, fs::perm_options::add);
    EXPECT_EQ(test::read_file(dir / "WTF/Config.wtf"), "SET a \"1\"\r\n");
}

TEST(SetCvars, FailsWithTheFileSystemErrorWhenItCannotWrite) {
    VTL_LINUX_ONLY("POSIX permissions");
    TempDir dir;
    test::write_file(dir / "WTF/Config.wtf", "SET a \"1\"\n");
    fs::permissions(dir / "WTF/Config.wtf",
                    fs::perms::owner_read);  // Read-only: Windows refuses the replace.
    EXPECT_THROW(set_cvars(dir.path(), {{"realmList", "r"}}), std::system_error);
    // The line still ends in a bare LF, so not even the usual conversion to CR LF took place.
    EXPECT_EQ(test::read_file(dir / "WTF/Config.wtf"), "SET a \"1\"\n");
    EXPECT_FALSE(fs::exists(dir / "WTF/Config.wtf.tmp"));

    TempDir other;
    // The WTF folder cannot be created while a file has its name, and that file must not be
    // replaced to make room.
    test::write_file(other / "WTF", "a file where the folder belongs");
    EXPECT_THROW(set_cvars(other.path(), {{"realmList", "r"}}), std::system_error);
    EXPECT_EQ(test::read_file(other / "WTF"), "a file where the folder belongs");
}

// ---- The client reads what the merge wrote

TEST(LaunchFiles, TheClientReadsTheRealmAndAccountAndRewritesConfigWtfAtExit) {
    TempDir dir;
    const fs::path root = dir / "game";
    fs::create_directories(root / "Data/enUS");
    test::write_file(
        root / "WTF/Config.wtf",
        "# the player's comment\nSET gxResolution \"1920x1080\"\nSET vantorelSession \"token\"\n");
    const fs::path exe = test::install_fake_wow(root, {{"set_cvars", {{"gxWindow", "1"}}}});
    // The session file as the launcher writes it: three CR LF lines in Latin-1.
    test::write_file(root / "Interface/GlueXML/VantorelSession.lua",
                     "-- written by the Vantorel launcher; deleted once the client has read it\r\n"
                     "VANTOREL_ACCOUNT = \"player\";\r\nVANTOREL_SECRET = \"p\\\\w\\\"d\xE9\";\r\n");

    // Two files: one for the enUS folder and one for the install folder.
    ASSERT_EQ(set_realmlist(root, HOST).size(), 2u);
    ASSERT_TRUE(
        set_cvars(root, {{"realmList", std::string(HOST)}, {"accountName", "player"}}).skipped.empty());
    platform::Process client = platform::start_detached(exe, root);
    // The record and the rewritten files are complete only after the client has ended, so the
    // checks wait for its exit.
    ASSERT_EQ(client.wait(), 0);

    const nlohmann::json record = test::fake_wow_record(root);
    EXPECT_EQ(record["realmlists"]["Data/enUS/realmlist.wtf"], REALM_LINE);
    EXPECT_EQ(record["realmlists"]["realmlist.wtf"], REALM_LINE);
    EXPECT_EQ(record["cvars"]["realmList"], HOST);
    EXPECT_EQ(record["account_name"], "player");
    EXPECT_EQ(record["session"]["account"], "player");
    // The Lua escapes are undone, giving a backslash and a double quote, and the Latin-1 byte E9
    // comes back as U+00E9.
    EXPECT_EQ(record["session"]["secret"], "p\\w\"d\u00e9");
    // The merge set two other CVars and left vantorelSession alone, so the client still found it
    // at the start.
    EXPECT_EQ(record["session_cvar"], "token");

    // The login script emptied both carriers; the exit wrote Config.wtf from memory.
    EXPECT_EQ(fs::file_size(root / "Interface/GlueXML/VantorelSession.lua"), 0u);
    // The player's comment is gone because the client writes back just the CVars it holds. Their
    // order follows the merged file, with the client's own gxWindow at the end.
    EXPECT_EQ(test::read_file(root / "WTF/Config.wtf"),
              "SET gxResolution \"1920x1080\"\r\nSET realmList \"logon.example.org\"\r\n"
              "SET accountName \"player\"\r\nSET gxWindow \"1\"\r\n");
}

// The stand-in client's switches that later launch tests lean on: a login script that leaves the
// carriers alone, whose exit writes the session CVar back, and a crash that writes nothing.
TEST(LaunchFiles, TheStandInClientCanKeepTheCarriersAndCanCrash) {
    struct Case {
        const char* name;
        bool clear_carriers, rewrite_config;
        std::string_view config_after;
    };
    const std::string_view before = "# note\r\nSET vantorelSession \"s\"\r\n";
    // In the first row the client's exit drops the note but writes the session CVar back, because
    // the login script did not clear it. In the second the session file is emptied, yet Config.wtf
    // keeps its old bytes, session CVar included.
    const Case cases[] = {
        {"carriers kept", false, true, "SET vantorelSession \"s\"\r\n"},
        {"crash", true, false, before},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        test::write_file(dir / "WTF/Config.wtf", before);
        test::write_file(dir / "Interface/GlueXML/VantorelSession.lua", "VANTOREL_ACCOUNT = \"a\";\r\n");
        const fs::path exe = test::install_fake_wow(
            dir.path(), {{"clear_carriers", c.clear_carriers}, {"rewrite_config", c.rewrite_config}});
        ASSERT_EQ(platform::start_detached(exe, dir.path()).wait(), 0);
        EXPECT_EQ(test::fake_wow_record(dir.path())["logged_in_as"], "a");
        // Compares two truth values: the session file must be empty exactly when the login script
        // was told to clear it.
        EXPECT_EQ(fs::file_size(dir / "Interface/GlueXML/VantorelSession.lua") == 0, c.clear_carriers);
        EXPECT_EQ(test::read_file(dir / "WTF/Config.wtf"), c.config_after);
    }
}

}  // namespace
}  // namespace vtl::core::launch
