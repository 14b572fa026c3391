/*
 * Tests the add-on catalogue and the record of installed add-ons against real files and a local
 * HTTPS server. AddonState redirects the per-user data folder into a temporary one, where
 * save_state and load_state keep addons.json; Catalogue adds the server and fetches documents from
 * it. The status tests join the two sides, matching catalogue entries by id with the saved records
 * and the folders on disk. The removal tests check which folders may be deleted and when the
 * record goes with them. The last test covers the file name rules alone.
 */
#include "core/addons/catalogue.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "base/text.h"
#include "core/addons/state.h"
#include "platform/fs.h"
#include "support/expect_throw.h"
#include "support/fault_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wine.h"

namespace vtl::core::addons {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

// Every test gets its own per-user data folder and game folder.
class AddonState : public ::testing::Test {
protected:
    // Has to stay the first member: the ones below are initialised from it in this order and
    // destroyed before it.
    TempDir temp;
    // Set before a test body runs, so state_path() leads into this test's folder and not into the
    // user's own data.
    test::ScopedEnv local{"LOCALAPPDATA", temp.path().string()};
    fs::path root = temp.path() / "Game";
    fs::path addons = root / "Interface" / "AddOns";

    // The fixed name matters to the test of a failed removal, whose expected message starts with
    // "Name". The files and the time are only filler.
    static Record record(std::vector<std::string> folders, std::string version = "1.0") {
        return Record{"Name", std::move(version), std::move(folders), {"x/y.lua"}, 1.5};
    }
};

TEST_F(AddonState, LivesBesideTheSettingsAndRoundTripsThroughTheFile) {
    EXPECT_EQ(state_path(), temp.path() / "Vantorel" / "addons.json");
    EXPECT_TRUE(load_state().empty());
    // The ids are given out of order, and installed_ids() below must return them sorted. The time
    // ends in .25, which a double holds exactly, so the comparison after the round trip can be
    // strict.
    const State state = {{"zeta", Record{"Zéta", "2.0", {"A", "B"}, {"A/a.lua", "B/b.lua"}, 1765800000.25}},
                         {"alpha", record({"Alpha"})}};
    save_state(state);
    EXPECT_EQ(load_state(), state);
    EXPECT_EQ(installed_ids(), (std::vector<std::string>{"alpha", "zeta"}));
    const std::string file = test::read_file(state_path());
    EXPECT_NE(file.find("\"Z\\u00e9ta\""), std::string::npos) << file;  // ASCII only, escaped.
    EXPECT_NE(
        file.find("\n  \"alpha\": {\n    \"name\": \"Name\",\n    \"version\": \"1.0\",\n    \"folders\""),
        std::string::npos)
        << file;  // Indented by two, fields in their fixed order.
    // No temporary file may stay beside the state once a save is done.
    EXPECT_FALSE(fs::exists(state_path().string() + ".tmp"));
}

TEST_F(AddonState, MissingOrCorruptFileReadsAsEmptyAndTheNextSaveReplacesIt) {
    // Valid JSON is not enough: a list and a bare text read as empty too. In the fourth document
    // neither a number nor an empty object makes a record.
    for (const char* content : {"{not json", "[1, 2]", "\"text\"", "{\"a\": 1, \"b\": {}}", "\xFF\xFE{}"}) {
        SCOPED_TRACE(content);
        test::write_file(state_path(), content);
        EXPECT_TRUE(load_state().empty());
    }
    save_state({{"alpha", record({"Alpha"})}});
    EXPECT_EQ(installed_ids(), std::vector<std::string>{"alpha"});
}

TEST_F(AddonState, FieldsOfTheWrongTypeReadAsEmpty) {
    test::write_file(state_path(),
                     R"({"a": {"name": 5, "folders": ["F", 3], "files": "x", "installed": "now"}})");
    // One bad field does not cost the whole record. The number in folders is dropped and "F"
    // stays, while a name, file list or time of the wrong type falls back to its empty value, as
    // does the missing version.
    EXPECT_EQ(load_state().at("a"), (Record{"", "", {"F"}, {}, 0}));
}

// A catalogue served over HTTPS from 127.0.0.1.
class Catalogue : public AddonState {
protected:
    // The base class is built first, so temp exists when the server gets its folder. On the way
    // out the server is destroyed before the folder is.
    Catalogue() { server = std::make_unique<test::FaultServer>(temp.path() / "www"); }
    std::vector<Entry> read(const std::string& document) {
        // Replaces the served document, so each call fetches what it was given and one test can
        // read several in turn.
        test::write_file(temp.path() / "www" / "addons.json", document);
        return catalogue(Source{server->url("/addons.json"), server->cdn()});
    }
    static std::vector<std::string> ids(const std::vector<Entry>& entries) {
        std::vector<std::string> out;
        for (const Entry& entry : entries) out.push_back(entry.id);
        return out;
    }
    std::unique_ptr<test::FaultServer> server;
};

TEST_F(Catalogue, ReadsBothDocumentShapesAndKeepsOnlyEntriesWithIdAndUrl) {
    // Entries without a non-empty text id and url are dropped, and so are items that are not
    // objects. A bad optional field does not drop its entry: b stays and its size of -1 reads as
    // no size.
    const std::string list =
        R"([{"id": "a", "url": "https://x/a.zip", "name": "A", "version": "1", "sha256": "ab",
                                  "size": 10, "folders": ["A", 7], "extra": {"k": [1]}},
                                 {"id": "", "url": "https://x/e.zip"}, {"id": "nourl"}, {"id": "u", "url": ""},
                                 {"id": 5, "url": "https://x/n.zip"}, 42, "text", null,
                                 {"id": "b", "url": "https://x/b.zip", "size": -1}])";
    // The same entries are served as a bare list and under "addons" in an object, and must read
    // alike.
    for (const std::string& document : {list, R"({"version": 3, "addons": )" + list + "}"}) {
        SCOPED_TRACE(document.substr(0, 20));
        const std::vector<Entry> entries = read(document);
        ASSERT_EQ(ids(entries), (std::vector<std::string>{"a", "b"}));
        const Entry& a = entries[0];
        EXPECT_EQ(a.url, "https://x/a.zip");
        EXPECT_EQ(a.name, "A");
        EXPECT_EQ(a.version, "1");
        EXPECT_EQ(a.sha256, "ab");
        EXPECT_EQ(a.size, 10u);
        EXPECT_EQ(a.folders, std::vector<std::string>{"A"});
        EXPECT_NE(a.raw.find("extra"), nullptr);  // Passed through to the page.
        EXPECT_EQ(entries[1].size, std::nullopt);
    }
    const auto requests = server->requests();
    ASSERT_FALSE(requests.empty());
    // Stays false when the header is missing, so absence fails the test just as a wrong value
    // does. Both spellings are accepted because HTTP header names do not depend on case.
    bool agent = false;
    for (const auto& [name, value] : requests.back().headers)
        if (name == "User-Agent" || name == "user-agent") agent = value == "Vantorel-Launcher";
    EXPECT_TRUE(agent);
}

TEST_F(Catalogue, AnyFailureGivesAnEmptyList) {
    EXPECT_TRUE(read(R"({"entries": [{"id": "a", "url": "u"}]})").empty());  // The list under another name.
    EXPECT_TRUE(read("{\"addons\": [").empty());
    EXPECT_TRUE(read("[{\"id\": \"a\", \"url\": \"\xFF\"}]").empty());  // Not UTF-8.
    EXPECT_TRUE(read("{\"addons\": 5}").empty());
    // The document read next is valid, so only the failed request can account for the empty list.
    server->fail("/addons.json", test::Fault{.status = 404});
    EXPECT_TRUE(read(R"([{"id": "a", "url": "u"}])").empty());
    EXPECT_TRUE(catalogue(Source{"https://127.0.0.1:1/addons.json", server->cdn()}).empty());
    // A document too large to be a catalogue is not read to its end.
    EXPECT_TRUE(read("[" + std::string(MAX_CATALOGUE_BYTES, ' ') + "]").empty());
}

TEST_F(Catalogue, ComesFromTheFirstBaseThatServesOne) {
    test::write_file(temp.path() / "www" / "addons.json", R"([{"id": "a", "url": "https://x/a.zip"}])");
    // The first base does answer, but with a document that does not parse. That has to count as a
    // failure and lead on to the mirror.
    test::write_file(temp.path() / "empty" / "addons.json", "[");
    test::FaultServer broken(temp.path() / "empty");
    // An endpoint has a single ca_file but two servers are asked here, so the file joins the
    // certificates of both. With only one of them the other server's connection could not be
    // verified.
    test::write_file(temp.path() / "anchors.pem",
                     test::read_file(server->ca_file()) + test::read_file(broken.ca_file()));
    settings::Endpoint endpoint = broken.cdn();
    endpoint.ca_file = temp.path() / "anchors.pem";
    endpoint.mirrors = {server->url("/")};
    EXPECT_EQ(ids(catalogue(Source{broken.url("/addons.json"), endpoint})), std::vector<std::string>{"a"});
    // Without the mirror the broken base is all there is, which shows that the entry above came
    // from the mirror.
    endpoint.mirrors.clear();
    EXPECT_TRUE(catalogue(Source{broken.url("/addons.json"), endpoint}).empty());
}

// The caps of every document from outside, checked before anything is parsed: a valid entry beside a
// breach still gives nothing.
TEST_F(Catalogue, ADocumentPastTheJsonCapsIsNotParsed) {
    const std::string good = R"({"id": "a", "url": "https://x/a.zip"})";
    // Shows that the entry is accepted by itself, so the empty results below come from what is put
    // beside it.
    ASSERT_EQ(read("[" + good + "]").size(), 1u);
    // Inside the outer list these 65 levels make 66.
    const std::string deep = std::string(65, '[') + std::string(65, ']');
    std::string many = "[" + good;
    while (many.size() < 100'000) many += ",0";  // One value per 2 bytes: far more than a catalogue holds.
    for (const std::string& document : {"[" + good + "," + deep + "]", many + "]"}) {
        SCOPED_TRACE(document.substr(0, 60));
        EXPECT_TRUE(read(document).empty());
    }
}

TEST_F(AddonState, StatusTellsWhatIsInstalledAndWhatHasAnotherVersion) {
    // Only A is complete. B1 exists without its partner B2, and D is a file where a folder is
    // expected, so b and d must not count as installed.
    fs::create_directories(addons / "A");
    fs::create_directories(addons / "B1");
    fs::create_directories(addons / "C");
    test::write_file(addons / "D", "a file, not a folder");
    save_state({{"a", record({"A"}, "1.2")},
                {"b", record({"B1", "B2"}, "1.0")},  // B2 is gone.
                {"c", record({}, "1.0")},            // No folders: never counts as installed.
                {"d", record({"D"}, "1.0")},
                {"e", record({"A"}, "")},
                {"gone", record({"A"})}});
    // The entry brings an "installed" value of its own, which must not sway the result. The
    // optional is dereferenced unchecked, so id and url have to be non-empty.
    const auto entry = [](std::string id, std::string version) {
        return *entry_from_json(
            Object{{"id", id}, {"url", "u"}, {"version", version}, {"installed", "page's"}});
    };
    // The id a comes twice, with versions 1.1 and 1.2, and each gets its own row. The saved record
    // "gone" is in no entry and so gets none.
    const std::vector<Entry> entries = {entry("a", "1.1"), entry("b", "2.0"), entry("c", "2.0"),
                                        entry("d", "2.0"), entry("e", "2.0"), entry("new", "1.0"),
                                        entry("a", "1.2")};
    struct Want {
        bool installed;
        std::string version;
        bool update;
    };
    // An update means a different version, not a newer one: a has 1.2 installed and 1.1 is
    // offered, which still counts. It also needs an installed add-on with a known version, so b
    // and e get none. The recorded version is reported even when folders are missing, as for b.
    const Want want[] = {{true, "1.2", true},   {false, "1.0", false}, {false, "1.0", false},
                         {false, "1.0", false}, {true, "", false},     {false, "", false},
                         {true, "1.2", false}};
    const std::vector<Status> rows = status(root, entries);
    // Stops here on a mismatch, because the loop indexes want and entries by the row number.
    ASSERT_EQ(rows.size(), entries.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].entry.id, entries[i].id);
        EXPECT_EQ(rows[i].installed, want[i].installed);
        EXPECT_EQ(rows[i].installed_version, want[i].version);
        EXPECT_EQ(rows[i].update, want[i].update);
    }
}

TEST_F(Catalogue, StatusJsonIsTheEntryAsPublishedWithTheThreeFieldsSet) {
    fs::create_directories(addons / "A");
    save_state({{"a", record({"A"}, "1.0")}});
    test::write_file(
        temp.path() / "www" / "addons.json",
        R"({"addons": [{"id": "a", "url": "u", "version": "2.0", "installed": "x", "tag": 7}]})");
    const Array rows = status_json(root, Source{server->url("/addons.json"), server->cdn()});
    ASSERT_EQ(rows.size(), 1u);
    // The published "installed" value "x" is replaced by the real state, while the unknown field
    // tag passes through unchanged.
    EXPECT_EQ(rows[0], Value(Object{{"id", "a"},
                                    {"url", "u"},
                                    {"version", "2.0"},
                                    {"installed", true},
                                    {"tag", 7},
                                    {"installed_version", "1.0"},
                                    {"update", true}}));
}

TEST_F(AddonState, RemoveDeletesOnlyWholeRecordedFoldersInsideAddOns) {
    for (const char* folder : {"Alpha/sub", "Blizzard_Keep", "BLIZZARD_keep2", "Other"})
        fs::create_directories(addons / folder);
    test::write_file(addons / "Alpha" / "sub" / "x.lua", "x");
    // From AddOns, the recorded name Alpha/../../outside.txt leads to exactly this file, so it
    // would be lost if such a name were followed.
    test::write_file(temp.path() / "Game" / "Interface" / "outside.txt", "stays");
    test::write_file(root / "WTF" / "Account" / "A" / "SavedVariables" / "Alpha.lua", "saved");
    // Apart from Alpha, no name here may delete anything: the Blizzard_ prefix is protected in any
    // letter case, and empty, dotted or nested names are refused. Missing does not exist, and
    // neither it nor the refused names keep the removal from succeeding.
    save_state({{"alpha", record({"Alpha", "Blizzard_Keep", "BLIZZARD_keep2", "..", ".", "", "../Interface",
                                  "Alpha/../../outside.txt", "Missing"})},
                {"other", record({"Other"})}});
    EXPECT_FALSE(remove(root, "nobody"));
    EXPECT_TRUE(remove(root, "alpha"));
    EXPECT_FALSE(fs::exists(addons / "Alpha"));
    for (const char* folder : {"Blizzard_Keep", "BLIZZARD_keep2", "Other"})
        EXPECT_TRUE(fs::is_directory(addons / folder)) << folder;
    EXPECT_EQ(test::read_file(root / "Interface" / "outside.txt"), "stays");
    // The player's saved settings bear the add-on's name but lie outside AddOns, so they survive.
    EXPECT_EQ(test::read_file(root / "WTF" / "Account" / "A" / "SavedVariables" / "Alpha.lua"), "saved");
    EXPECT_EQ(installed_ids(), std::vector<std::string>{"other"});
    // The record went with the first removal, so the id is now unknown and the answer is the same
    // as for "nobody".
    EXPECT_FALSE(remove(root, "alpha"));
}

TEST_F(AddonState, RemoveSaysWhatStayedBecauseAFileIsOpenAndKeepsTheRecord) {
    test::write_file(addons / "Alpha" / "held.lua", "x");
    test::write_file(addons / "Alpha_Lib" / "lib.lua", "x");
    save_state({{"alpha", record({"Alpha", "Alpha_Lib"})}});
    {
        // The file is held only within this block. It has to be released before the second removal
        // below, which is expected to succeed.
        platform::HeldFile held(addons / "Alpha" / "held.lua");  // The game has it open.
        test::expect_throw<AddonError>(
            [&] { remove(root, "alpha"); },
            "Name was not removed completely: something has a file open in its folder Alpha in " +
                utf8_of(addons) + ". Close the game completely, then try again.");
    }
    EXPECT_TRUE(fs::exists(addons / "Alpha" / "held.lua"));
    // The held folder comes first in the record, yet the second one is gone: a failure does not
    // stop the work on the remaining folders.
    EXPECT_FALSE(fs::exists(addons / "Alpha_Lib"));
    // The record stays while any folder does, since a later removal finds the folders through it.
    // That second run also copes with Alpha_Lib being gone already.
    EXPECT_EQ(installed_ids(), std::vector<std::string>{"alpha"});
    EXPECT_TRUE(remove(root, "alpha"));  // Once the game is closed, the removal ends.
    EXPECT_FALSE(fs::exists(addons / "Alpha"));
    EXPECT_TRUE(installed_ids().empty());
}

TEST_F(AddonState, WithoutAGameFolderNothingIsInstalledOrRemoved) {
    save_state({{"a", record({"A"})}});
    // An empty game folder would turn the AddOns path into a relative one. This folder is what
    // such a path would find from temp, so a missing check would show up as an installed or
    // deleted add-on.
    fs::create_directories(temp.path() / "Interface" / "AddOns" / "A");
    const std::filesystem::path here = fs::current_path();
    fs::current_path(temp.path());  // Where a relative AddOns folder would be found.
    const std::vector<Status> rows = status("", {*entry_from_json(Object{{"id", "a"}, {"url", "u"}})});
    test::expect_throw<AddonError>([] { remove("", "a"); }, "Install the game first.");
    // Restored before the ASSERT below, which leaves the test when it fails. Later tests in the
    // same process would otherwise start in this test's folder.
    fs::current_path(here);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0].installed);
    EXPECT_TRUE(fs::is_directory(temp.path() / "Interface" / "AddOns" / "A"));
    EXPECT_EQ(installed_ids(), std::vector<std::string>{"a"});
}

TEST_F(AddonState, RemoveKeepingTheStateLeavesTheRecordAndNeverFollowsALink) {
    VTL_LINUX_ONLY("MinGW's std::filesystem cannot make the symbolic link this test needs");
    TempDir elsewhere;
    test::write_file(elsewhere / "precious.txt", "keep");
    fs::create_directories(addons);
    fs::create_directory_symlink(elsewhere.path(), addons / "Linked");
    save_state({{"l", record({"Linked"})}});
    // The third argument keeps the record, so the id is still listed afterwards although its
    // folder entry is gone.
    EXPECT_TRUE(remove(root, "l", true));
    // Looks at the link itself. A plain exists would follow it to its target and could not tell a
    // removed link from a dangling one.
    EXPECT_FALSE(fs::exists(fs::symlink_status(addons / "Linked")));
    EXPECT_EQ(test::read_file(elsewhere / "precious.txt"), "keep");
    EXPECT_EQ(installed_ids(), std::vector<std::string>{"l"});
}

TEST(SafeName, RefusesNamesWindowsWouldReadOtherwise) {
    // These only resemble the refused names: CONSOLE, com10 and LPT are no device names, and dots
    // at the start are harmless, unlike those at the end.
    for (const char* name :
         {"Alpha", "a.lua", "..toc", ".hidden", "CONSOLE", "com10", "Ünïcode", "LPT", "a b"})
        EXPECT_TRUE(detail::safe_name(name)) << name;
    // Windows reads device names in any letter case and also before an extension, hence aux.txt
    // and "con .txt". It drops a dot or space at the end, so "x." would mean x, and a colon marks
    // a drive or a named stream within a file.
    for (const char* name :
         {"",     ".",        "..", "a/b", "a\\b", "C:",  "a.lua:evil", "CON", "aux.txt", "Nul", "com1.lua",
          "LPT9", "con .txt", "x.", "x ",  "a*b",  "a?b", "a|b",        "a<b", "a\"b",    "a\tb"})
        EXPECT_FALSE(detail::safe_name(name)) << name;
}

}  // namespace
}  // namespace vtl::core::addons
