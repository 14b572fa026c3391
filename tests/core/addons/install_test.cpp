/*
 * Installs crafted archives into a throwaway game folder and compares the folder tree, the saved
 * state and the player's settings before and after. Most tests go through put(), which zips a list
 * of files and passes the bytes straight to install_archive(), so no network is involved.
 * snapshot() turns a tree into a map, letting one comparison prove that a refusal changed nothing.
 * Further tests cover what must survive trouble: a planted journal, a file held open, a process
 * ended in the middle of a swap, and several threads installing at once.
 */
#include "core/addons/install.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <map>
#include <thread>

#include "base/errors.h"
#include "core/addons/staging.h"
#include "core/addons/state.h"
#include "platform/fs.h"
#include "support/expect_throw.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wine.h"
#include "support/zip_craft.h"

namespace vtl::core::addons {
namespace {

namespace fs = std::filesystem;
using test::make_zip;
using test::TempDir;
using test::ZipFile;

// Everything below a folder as text, links never followed: what a refusal must leave exactly as it was.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    // Keyed by relative path in sorted order, so two snapshots compare equal whatever order the
    // file system lists entries in.
    std::map<std::string, std::string> out;
    // With an error code a missing folder yields an end iterator instead of an exception, so a
    // folder that does not exist gives an empty map.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // The generic form uses forward slashes on Windows too, so the expected keys can be
        // written one way.
        const std::string rel = it->path().lexically_relative(dir).generic_string();
        // Has to come before the folder test: is_directory() follows links and would record a link
        // to a folder as a plain folder.
        if (it->is_symlink())
            out[rel] = "link -> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            out[rel] = "folder";
        else
            out[rel] = test::read_file(it->path());
    }
    return out;
}

Entry entry(std::string id, std::vector<std::string> folders = {}, std::string version = "2.0") {
    Entry e;
    e.id = std::move(id);
    // Reads e.id, not id, which has already been moved from. Names under .invalid never resolve,
    // so an accidental download would fail instead of reaching a real host.
    e.url = "https://cdn.invalid/" + e.id + ".zip";
    e.name = "The " + e.id;
    e.version = std::move(version);
    e.sha256 = "0";  // Not consulted: these tests install bytes already downloaded.
    e.folders = std::move(folders);
    return e;
}

class AddonInstall : public ::testing::Test {
protected:
    AddonInstall() {
        test::write_file(root / "Wow.exe", "game");
        // Saved settings exist at account level and at character level, so a change to either
        // shows up in wtf().
        test::write_file(root / "WTF" / "Account" / "A" / "SavedVariables" / "Alpha.lua", "AlphaDB = {}");
        test::write_file(root / "WTF" / "Account" / "A" / "Realm" / "Char" / "SavedVariables" / "Alpha.lua",
                         "per char");
    }
    InstallResult put(const Entry& e, const std::vector<ZipFile>& files, const Limits& limits = {}) {
        return install_archive(root, e, make_zip(files), InstallOptions{.limits = limits});
    }
    std::map<std::string, std::string> wtf() const { return snapshot(root / "WTF"); }

    // Members are initialised in this order and later ones depend on earlier ones: LOCALAPPDATA
    // and the game folder both lie inside temp. The variable is therefore already redirected when
    // the constructor body and the tests run, and restored before the folder goes.
    TempDir temp;
    test::ScopedEnv local{"LOCALAPPDATA", temp.path().string()};
    fs::path root = temp.path() / "Game";
    fs::path addons = root / "Interface" / "AddOns";
};

// Contains a file and a whole folder that the newer archives in these tests lack, so leftovers of
// an incomplete replacement would be visible.
const std::vector<ZipFile> ALPHA_V1 = {{"Alpha/Alpha.toc", "## Interface: 30300\n"},
                                       {"Alpha/old.lua", "old"},
                                       {"Alpha_Extra/Alpha_Extra.toc", "## Interface: 30300\n"}};

TEST_F(AddonInstall, InstallsRecordsAndReplacesThePreviousVersionWhole) {
    const auto before = wtf();
    const InstallResult first = put(entry("alpha", {}, "1.0"), ALPHA_V1);
    EXPECT_EQ(first.folders, (std::vector<std::string>{"Alpha", "Alpha_Extra"}));
    EXPECT_EQ(first.files, 3u);
    EXPECT_EQ(test::read_file(addons / "Alpha" / "old.lua"), "old");

    // The wrapper folder Alpha-main is stripped, the README beside the addon is dropped, and
    // backslashes count as folder separators. The entry ending in a slash is a folder, so of five
    // entries three are counted as files.
    const InstallResult second = put(entry("alpha"), {{"README.md", "beside the addon"},
                                                      {"Alpha-main/Alpha/Alpha.toc", "## Interface: 30300\n"},
                                                      {"Alpha-main/Alpha/", ""},
                                                      {"Alpha-main/Alpha\\Libs\\LibX\\LibX.toc", "lib"},
                                                      {"Alpha-main/Alpha/new.lua", "new"}});
    EXPECT_EQ(second.id, "alpha");
    EXPECT_EQ(second.folders, std::vector<std::string>{"Alpha"});
    EXPECT_EQ(second.files, 3u);
    // Neither old.lua nor Alpha_Extra remains: the new version replaces all that the previous one
    // installed, including a folder the new archive does not mention.
    EXPECT_EQ(snapshot(addons),
              (std::map<std::string, std::string>{{"Alpha", "folder"},
                                                  {"Alpha/Alpha.toc", "## Interface: 30300\n"},
                                                  {"Alpha/Libs", "folder"},
                                                  {"Alpha/Libs/LibX", "folder"},
                                                  {"Alpha/Libs/LibX/LibX.toc", "lib"},
                                                  {"Alpha/new.lua", "new"}}));
    const Record record = load_state().at("alpha");
    EXPECT_EQ(record.name, "The alpha");
    EXPECT_EQ(record.version, "2.0");
    EXPECT_EQ(record.folders, std::vector<std::string>{"Alpha"});
    // Paths are recorded relative to AddOns, with forward slashes and in sorted order, even for
    // the member that was stored with backslashes.
    EXPECT_EQ(record.files,
              (std::vector<std::string>{"Alpha/Alpha.toc", "Alpha/Libs/LibX/LibX.toc", "Alpha/new.lua"}));
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The time is in seconds since the epoch. The wide tolerance of ten minutes keeps a slow
    // machine from failing the test.
    EXPECT_NEAR(record.installed, now, 600);
    EXPECT_EQ(wtf(), before);  // The player's saved settings are never touched.
    EXPECT_TRUE(remove(root, "alpha"));
    EXPECT_TRUE(snapshot(addons).empty());
    EXPECT_EQ(wtf(), before);
}

TEST_F(AddonInstall, RootTocArchiveInstallsEverythingBelowTheTocsName) {
    const Entry e = entry("beta");
    // A .toc at the archive's root has no folder to take a name from, so the folder is named after
    // the file: Beta.toc gives Beta, and core.lua lands in Beta/core.lua.
    put(e, {{"Beta.toc", "## Interface: 30300"}, {"core.lua", "c"}, {"media/x.tga", "t"}});
    EXPECT_EQ(snapshot(addons), (std::map<std::string, std::string>{{"Beta", "folder"},
                                                                    {"Beta/Beta.toc", "## Interface: 30300"},
                                                                    {"Beta/core.lua", "c"},
                                                                    {"Beta/media", "folder"},
                                                                    {"Beta/media/x.tga", "t"}}));
}

TEST_F(AddonInstall, FoldersListKeepsOnlyTheNamedAddons) {
    const std::vector<ZipFile> files = {{"A/A.toc", ""}, {"B/B.toc", ""}, {"B/b.lua", "b"}};
    // The entry's folder list is a filter: A is a complete addon in the same archive, yet it is
    // left out because the list names only B.
    const InstallResult result = put(entry("pick", {"B"}), files);
    EXPECT_EQ(result.folders, std::vector<std::string>{"B"});
    EXPECT_FALSE(fs::exists(addons / "A"));
    EXPECT_TRUE(fs::exists(addons / "B" / "b.lua"));
}

TEST_F(AddonInstall, RefusesAFolderOfTheSameNameThatVantorelDidNotInstall) {
    // The folder exists but no record claims it, which is how the installer tells the player's own
    // folder from one it may replace.
    test::write_file(addons / "Alpha" / "mynotes.txt", "the player's own");
    const auto before = snapshot(addons);
    test::expect_throw<AddonError>(
        [&] { put(entry("alpha"), ALPHA_V1); },
        "A folder named Alpha that Vantorel did not install is in the AddOns folder. "
        "Move it away, then install again.");
    EXPECT_EQ(snapshot(addons), before);
    EXPECT_FALSE(load_state().contains("alpha"));
    // Once installed by Vantorel, the folder is the addon's own and a new version replaces it.
    fs::remove_all(addons / "Alpha");
    put(entry("alpha", {}, "1.0"), ALPHA_V1);
    put(entry("alpha"), ALPHA_V1);
    EXPECT_TRUE(fs::exists(addons / "Alpha" / "old.lua"));
}

// The staging journal lies in the game folder, where others may write: names in it that are not plain
// addon folder names directly in AddOns are ignored, and what they name stays where it is.
TEST_F(AddonInstall, APlantedJournalNeverReachesOutsideTheAddOnsFolder) {
    test::write_file(temp / "outside/precious.txt", "precious");
    test::write_file(addons / "Beta" / "Beta.toc", "an interrupted install's");
    test::write_file(root / "Interface" / "FrameXML" / "keep.lua", "the game's");
    const fs::path staging = addons / std::string(STAGING);
    // Each name breaks the rule in its own way: climbing out, naming AddOns itself or its parent,
    // an absolute path, a drive, a path that starts with a real addon, the staging folder in other
    // letter case, a game module, and the empty name.
    const std::vector<std::string> hostile = {"../../../outside",
                                              "..",
                                              ".",
                                              (temp / "outside").string(),
                                              "../FrameXML",
                                              "Beta/../../FrameXML",
                                              "C:\\outside",
                                              ".VANTOREL-staging",
                                              "Blizzard_AuctionUI",
                                              ""};
    std::vector<std::string> names = hostile;
    names.push_back("Beta");  // a plain name: its interrupted swap is undone as before
    fs::create_directories(staging / "old");
    // Gives the climbing names something to find under old. Seen from staging/old,
    // "../../../outside" is Interface/outside, created here; seen from AddOns it is the precious
    // folder. Code that followed the name would move the first over the second.
    for (const char* name : {"../../../outside", ".."}) fs::create_directories(staging / "old" / name);
    // The names go into both folder lists of the journal, so neither list can be followed without
    // the check.
    write_journal(staging,
                  Journal{"beta", names, names, Record{"Beta", "1", {"Beta"}, {"Beta/Beta.toc"}, 1}});
    recover(addons);
    EXPECT_EQ(test::read_file(temp / "outside/precious.txt"), "precious");
    EXPECT_EQ(test::read_file(root / "Interface" / "FrameXML" / "keep.lua"), "the game's");
    // Beta has no earlier copy under old, so undoing its interrupted swap means removing the
    // folder, not restoring one.
    EXPECT_FALSE(fs::exists(addons / "Beta"));
    EXPECT_FALSE(fs::exists(staging));
}

TEST_F(AddonInstall, NeedsAnInstalledGame) {
    fs::remove(root / "Wow.exe");
    test::expect_throw<AddonError>([&] { put(entry("alpha"), ALPHA_V1); }, "Install the game first.");
    // The check for the game comes before anything is written, so not even an empty AddOns folder
    // appears.
    EXPECT_FALSE(fs::exists(addons));
}

// Every refusal leaves the AddOns folder, the previous version and the state exactly as they were, and
// says in one sentence which addon it refused.
TEST_F(AddonInstall, RefusesHostileArchivesAndChangesNothing) {
    put(entry("alpha", {}, "1.0"), ALPHA_V1);
    // Owns the folder Shared. A row below asks for "shared", showing that ownership is compared
    // without regard to letter case.
    put(entry("other", {}, "1.0"), {{"Shared/Shared.toc", ""}});
    TempDir elsewhere;
#ifndef _WIN32  // MinGW's std::filesystem cannot make a symbolic link; the row below needs one.
    // The link leads to an empty folder outside the game. If an install ever wrote through it, the
    // emptiness check at the end of the loop would fail.
    fs::create_directory_symlink(elsewhere.path(), addons / "Gamma");
#endif
    const std::string toc = "Alpha/Alpha.toc";
    // Puts a valid .toc in front of a row's own members, so the refusal comes from the member
    // under test and not from the archive lacking an addon.
    const auto alpha = [&](std::vector<ZipFile> more) {
        more.insert(more.begin(), ZipFile{toc, "## Interface: 30300"});
        return make_zip(more);
    };
    // Larger than the 4096 bytes one row allows. Another row declares the same member as 10 bytes,
    // so unpacking has to notice that the data runs past its declared size.
    const std::string big(5000, 'A');
    struct Case {
        const char* name;
        std::string archive;
        const char* message;  // what the refusal says after "alpha: ", or the whole of it for the addon
        std::vector<std::string> folders = {};
        // The first number limits the unpacked bytes, the second the members. Limits{1000, 3}
        // refuses the .toc plus three more files, since four members exceed three.
        Limits limits = {};
    };
    // Patched rows swap in text of equal length, so the offsets in the ZIP stay valid and only the
    // intended damage remains: "a#b" becomes a, NUL, b, and "PAYLOAD" no longer fits its stored
    // checksum. For "..toc" at the root, removing the extension leaves "." as the folder name,
    // hence "./..toc" in the refusal. The realm's own names are recognised in any letter case and
    // after leading exclamation marks. In the last row Alpha is present, so only Beta and Zed are
    // reported, sorted although listed as Zed, Alpha, Beta.
    const Case cases[] = {
        {"dot-dot part", alpha({{"Alpha/../evil.lua", "x"}}), "unsafe path in archive: Alpha/../evil.lua"},
        {"backslash dot-dot", alpha({{"Alpha\\..\\..\\evil.lua", "x"}}),
         "unsafe path in archive: Alpha/../../evil.lua"},
        {"absolute", alpha({{"/etc/evil.lua", "x"}}), "unsafe path in archive: /etc/evil.lua"},
        {"drive relative", alpha({{"C:evil.lua", "x"}}), "unsafe path in archive: C:evil.lua"},
        {"drive absolute", alpha({{"C:\\evil.lua", "x"}}), "unsafe path in archive: C:/evil.lua"},
        {"UNC", alpha({{"\\\\server\\share\\evil.lua", "x"}}),
         "unsafe path in archive: //server/share/evil.lua"},
        {"NUL in a name", test::patch_bytes(alpha({{"Alpha/a#b.lua", "x"}}), "a#b", std::string("a\0b", 3)),
         "The alpha was not installed. The archive has a member whose name holds a NUL character. Tell the "
         "realm."},
        {"toc named ..toc", make_zip({{"..toc", ""}, {"x.lua", "x"}}), "unsafe path in archive: ./..toc"},
        {"device name", alpha({{"Alpha/CON", "x"}}), "unsafe path in archive: Alpha/CON"},
        {"device with extension", alpha({{"Alpha/aux.txt", "x"}}), "unsafe path in archive: Alpha/aux.txt"},
        {"trailing dot", alpha({{"Alpha/x.lua.", "x"}}), "unsafe path in archive: Alpha/x.lua."},
        {"trailing blank", alpha({{"Alpha/x.lua ", "x"}}), "unsafe path in archive: Alpha/x.lua "},
        {"data stream", alpha({{"Alpha/a.lua:evil", "x"}}), "unsafe path in archive: Alpha/a.lua:evil"},
        {"names differing in case", alpha({{"Alpha/Core.lua", "1"}, {"Alpha/core.lua", "2"}}),
         "the archive holds both Alpha/Core.lua and Alpha/core.lua, which would overwrite each other on "
         "Windows."},
        {"file where a folder goes", alpha({{"Alpha/x", "1"}, {"Alpha/X/y.lua", "2"}}),
         "the archive holds both Alpha/x and Alpha/X/y.lua, which would overwrite each other on Windows."},
        {"symbolic link member", alpha({{"Alpha/link", "/etc/passwd", true}}),
         "the archive holds a symbolic link (Alpha/link), which is never installed."},
        {"too many members",
         alpha({{"Alpha/1", ""}, {"Alpha/2", ""}, {"Alpha/3", ""}}),
         "the archive holds 4 members, more than the 3 an addon may have, so it is not installed.",
         {},
         Limits{1000, 3}},
        {"unpacks too large",
         alpha({{"Alpha/big.lua", big}}),
         "the archive unpacks to more than the 4096 bytes an addon may take, so it is not installed.",
         {},
         Limits{4096, 20000}},
        {"unpacks past its declared size",
         test::patch_declared_size(alpha({{"Alpha/big.lua", big}}), "Alpha/big.lua", 10),
         "The alpha was not installed. The archive member Alpha/big.lua is damaged: ..."},
        {"checksum differs",
         test::patch_bytes(alpha({{"Alpha/a.lua", "fine"}, {"Alpha/z.lua", "payload", false, true}}),
                           "payload", "PAYLOAD"),
         "The alpha was not installed. The archive member Alpha/z.lua is damaged: ..."},
        {"not a ZIP archive", "PK but not really an archive",
         "The alpha was not installed. The archive is not a ZIP archive, or it is damaged. Tell the realm."},
        {"another addon's folder", make_zip({{"shared/shared.toc", ""}}),
         "the folder shared belongs to the addon The other, so it is not replaced."},
        {"game module", make_zip({{"x/BLIZZARD_Alpha.toc", ""}}), "refuses to overwrite a Blizzard module"},
#ifndef _WIN32
        {"link in AddOns", make_zip({{"Gamma/Gamma.toc", ""}}),
         "Gamma in the AddOns folder is a link, which is never written through. Remove it, then try again."},
#endif
        {"reserved staging name", make_zip({{".vantorel-staging/.vantorel-staging.toc", ""}}),
         "the folder name .vantorel-staging is reserved for the launcher's own use."},
        {"first-party folder", make_zip({{"x/Vantorel_Bags.toc", ""}}),
         "Vantorel_Bags is the name of one of the realm's own addons, which come only with the game's files, "
         "so it is not installed from the catalogue."},
        {"first-party folder loading early", make_zip({{"!!VANTOREL_Core/!!VANTOREL_Core.toc", ""}}),
         "!!VANTOREL_Core is the name of one of the realm's own addons, ..."},
        {"first-party name listed",
         alpha({}),
         "vantorel_loader is the name of one of the realm's own addons, ...",
         {"Alpha", "vantorel_loader"}},
        {"no toc", make_zip({{"Alpha/core.lua", ""}}), "no .toc file in the archive, so it is not an addon"},
        {"listed folder missing",
         alpha({}),
         "expected ['Beta', 'Zed'] in the archive",
         {"Zed", "Alpha", "Beta"}},
    };
    // Taken once, after the setup installs and the link. Each row is compared with this same
    // starting point, so a row that changed something fails under its own name.
    const auto tree = snapshot(addons);
    // Compared as raw text, so any change to the contents of the state file counts, not just a
    // change of the alpha record.
    const std::string state = test::read_file(state_path());
    const auto saved = wtf();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::expect_throw<AddonError>(
            [&] {
                // Calls install_archive() directly because the rows hold finished archive bytes,
                // some of them damaged, which put() could not build.
                install_archive(root, entry("alpha", c.folders), c.archive,
                                InstallOptions{.limits = c.limits});
            },
            std::string(c.message).starts_with("The alpha ") ? c.message
                                                             : "alpha: " + std::string(c.message));
        EXPECT_EQ(snapshot(addons), tree);
        EXPECT_EQ(test::read_file(state_path()), state);
        EXPECT_EQ(wtf(), saved);
        EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    }
}

TEST_F(AddonInstall, AFolderInUseLeavesThePreviousVersionAndState) {
    VTL_SKIP_UNDER_WINE("a folder holding an open file can still be renamed, so 'in use' cannot be staged");
    put(entry("alpha", {}, "1.0"), ALPHA_V1);
    const auto tree = snapshot(addons);
    const std::string state = test::read_file(state_path());
    {
        // Lives only inside this block, so the file is released before the snapshot below reads it
        // again.
        platform::HeldFile held(addons / "Alpha" / "old.lua");  // The game has it open.
        test::expect_throw<AddonError>(
            [&] {
                // The new version lacks old.lua, so a replacement that went through even in part
                // would show up in the tree.
                put(entry("alpha"), {{"Alpha/Alpha.toc", ""}, {"Alpha/new.lua", "new"}});
            },
            "alpha: the folder Alpha could not be replaced because something has a file in it open. Close "
            "the game "
            "completely, then try again.");
    }
    EXPECT_EQ(snapshot(addons), tree);
    EXPECT_EQ(test::read_file(state_path()), state);
}

// A crash at any step of the swap leaves one whole version: the next status() finds the old version or
// the new one in place, recorded as what it is, and no staging folder.
TEST_F(AddonInstall, ACrashAtAnyStepOfTheSwapLeavesOneWholeVersion) {
    // Differs from the first version in both directions: Alpha_Extra and old.lua disappear,
    // Alpha_Two and new.lua appear. A mixture of the two versions therefore matches neither
    // expected tree.
    const std::string v2 = make_zip({{"Alpha/Alpha.toc", "## Interface: 30300\n"},
                                     {"Alpha/new.lua", "new"},
                                     {"Alpha_Two/Alpha_Two.toc", ""}});
    const std::map<std::string, std::string> v2_tree = {{"Alpha", "folder"},
                                                        {"Alpha/Alpha.toc", "## Interface: 30300\n"},
                                                        {"Alpha/new.lua", "new"},
                                                        {"Alpha_Two", "folder"},
                                                        {"Alpha_Two/Alpha_Two.toc", ""}};
    // Four folders may move out, two move in, then the state is saved and the staging folder cleared.
#ifdef _WIN32
    GTEST_SKIP() << "ends a forked copy of the test process mid-install; Windows has no fork";
#else
    // Four moves out, two moves in, the save and the clearing make eight. Values 0 to 7 end the
    // child before that step; 8 matches no step, so that child finishes the install and confirms
    // the count. A change to the number of swap steps has to be carried over here.
    constexpr int STEPS = 8;
    for (int crash_at = 0; crash_at <= STEPS; ++crash_at) {
        SCOPED_TRACE(crash_at);
        TempDir user;
        // Each round starts with an empty state of its own, in which version 1 is installed
        // afresh.
        test::ScopedEnv data{"LOCALAPPDATA", user.path().string()};
        put(entry("alpha", {}, "1.0"), ALPHA_V1);
        const auto v1_tree = snapshot(addons);
        const pid_t child = ::fork();
        ASSERT_NE(child, -1);
        if (child == 0) {  // The launcher, ended where a crash would end it.
            // The child reports through its exit code: 0 for the planned crash or a complete
            // install of eight steps, 1 for an exception, 2 for a different number of steps.
            int steps = 0;
            InstallOptions options;
            options.before_swap_step = [&] {
                // Ends the process at once, without destructors or exit handlers. No cleanup code
                // gets to tidy the half-done swap, and the child does not delete the temporary
                // folders the parent still needs.
                if (steps++ == crash_at) ::_exit(0);
            };
            try {
                install_archive(root, entry("alpha"), v2, options);
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(steps == STEPS ? 0 : 2);
        }
        int wait_status = 0;
        // The parent waits for the child to end before it looks, so recovery never runs beside the
        // install.
        ASSERT_EQ(::waitpid(child, &wait_status, 0), child);
        ASSERT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) << wait_status;

        // This call does the recovery, so it has to come before the checks of the folders and the
        // state.
        const std::vector<Status> rows = status(root, {entry("alpha")});
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_TRUE(rows[0].installed);
        EXPECT_FALSE(fs::exists(addons / std::string(STAGING)));
        // Saving the state decides which version survives. At crash_at 6 the new folders are
        // already in place but the save has not happened, so the old version comes back. At 7 the
        // state is saved and only the staging folder is left to clear, so the new version stays.
        const bool saved = crash_at >= STEPS - 1;
        EXPECT_EQ(rows[0].installed_version, saved ? "2.0" : "1.0");
        EXPECT_EQ(snapshot(addons), saved ? v2_tree : v1_tree);
        const std::vector<std::string> v1_folders = {"Alpha", "Alpha_Extra"},
                                       v2_folders = {"Alpha", "Alpha_Two"};
        EXPECT_EQ(load_state().at("alpha").folders, saved ? v2_folders : v1_folders);
        // Must run while this round's state is still in use. Otherwise the next round, with its
        // empty state, would find an Alpha folder no record claims and refuse to install over it.
        remove(root, "alpha");
    }
#endif
}

// The threads use different addon ids and folders but share one state file and one staging place.
// If two installs read and saved the state without excluding each other, one record would
// overwrite the other.
TEST_F(AddonInstall, ConcurrentInstallsAndRemovesLoseNoRecord) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) {
                const std::string id = "addon" + std::to_string(t) + "_" + std::to_string(round);
                put(entry(id), {{id + "/" + id + ".toc", id}});
                // Rounds 1 and 3 are removed again, so saves that drop a record mix with saves
                // that add one. Each thread leaves rounds 0, 2 and 4, which makes 12 records in
                // all.
                if (round % 2 == 1) remove(root, id);
            }
        });
    // The records are read only after the threads have finished, so the result does not depend on
    // timing.
    for (std::thread& thread : threads) thread.join();
    std::vector<std::string> want;
    for (int t = 0; t < 4; ++t)
        for (int round : {0, 2, 4}) want.push_back("addon" + std::to_string(t) + "_" + std::to_string(round));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(installed_ids(), want);
}

}  // namespace
}  // namespace vtl::core::addons
