#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "base/errors.h"
#include "base/text.h"
#include "core/launch/client_files.h"
#include "core/launch/launch.h"
#include "core/launch/wtf.h"
#include "mpq/writer.h"
#include "platform/fs.h"
#include "support/expect_throw.h"
#include "support/fake_wow.h"
#include "support/mpq_craft.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wine.h"

namespace vtl::core::launch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::TempDir;

// REALM_LINE repeats this host, so the two must change together.
constexpr std::string_view HOST = "logon.example.org";
constexpr std::string_view REALM_LINE = "set realmlist logon.example.org\r\n";
// The letter is two UTF-8 bytes written as hex escapes. A hex escape takes in every hex digit
// after it, so the second one ends properly only because the next character is an r; a letter from
// a to f there would need the literal split.
constexpr std::string_view PASSWORD = "pa\"ss\\w\xC3\xB6rd";  // Quote, backslash and a Latin-1 letter.

// The client ends long before the deadline.
constexpr StripTiming CLIENT_ENDS_FIRST{60s, 10ms};
// The deadline comes while the client still runs, long after it has read the carrier (on a busy
// machine the client may start later than that: see the test that uses it).
constexpr StripTiming DEADLINE_FIRST{1s, 10ms};

// How long a test waits for the stand-in client before it gives up: generous, because on a busy machine
// a program can take many seconds to start (under Wine most of all). A passing test never waits it out.
constexpr auto PATIENCE = 120s;

// Waits (at most PATIENCE) until `done` holds.
bool eventually(const std::function<bool()>& done) {
    // The steady clock keeps the limit right when the system time is changed during a run.
    for (auto end = std::chrono::steady_clock::now() + PATIENCE; std::chrono::steady_clock::now() < end;) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    // One last look after the limit, for a condition that came true during the final sleep.
    return done();
}

// A game folder with the stand-in client and one locale.
struct Game {
    // Declaration order matters here: root is built from dir, and members are destroyed in
    // reverse, so the folder is still there while exit_waits is taken down.
    TempDir dir;
    fs::path root = dir / "game";
    settings::Settings settings;
    ExitWaits exit_waits;

    explicit Game(const json& control = json::object()) {
        test::install_fake_wow(root, control);
        fs::create_directories(root / "Data/enUS");
    }
    // Without a password the request fills in the account name only; with one it asks for an
    // autologin. An empty account stands for no account at all.
    LaunchRequest request(std::string account, std::string_view password = {}) {
        LaunchRequest r;
        r.account = std::move(account);
        r.password = std::string(password);
        r.realm_host = std::string(HOST);
        // The request points at this Game's own settings, so the Game must outlive it, and changes
        // that prepare makes show up in game.settings.
        r.settings = &settings;
        return r;
    }
    json record() const { return test::fake_wow_record(root); }
    CvarTable cvars() const { return read_cvars(config_wtf(root)).cvars; }
    std::string cvar(std::string_view name) const {
        // The table is kept in a local so that the pointer found in it is still good when the
        // value is copied out.
        const CvarTable table = cvars();
        const std::string* value = find_cvar(table, name);
        // A marker instead of an empty string, so that a missing CVar and one set to nothing give
        // different results.
        return value ? *value : "(absent)";
    }
};

// The check for the game comes before any cleaning up: both halves of an old carrier are laid out
// first and must still be there, byte for byte, after the failure.
TEST(Launch, WithoutTheGameFailsNamingItAndTouchesNothing) {
    TempDir dir;
    const std::string config = "SET vantorelSession \"left over\"\n";
    test::write_file(config_wtf(dir.path()), config);
    write_session_lua(dir.path(), "a", "b");
    const std::string session = test::read_file(session_lua(dir.path()));
    ExitWaits exit_waits;
    LaunchRequest request;
    request.account = "a";
    request.password = "b";
    settings::Settings settings;
    request.settings = &settings;

    test::expect_throw<std::system_error>([&] { launch(dir.path(), request, exit_waits); },
                                          utf8_of(dir / "Wow.exe") + "...");
    // Launches a second time to get at the error code. A launch that did not throw here would pass
    // unnoticed, but the check above has already required the exception.
    try {
        launch(dir.path(), request, exit_waits);
    } catch (const std::system_error& e) {
        // Comparing with std::errc goes by meaning and not by number, so the same line holds for
        // Windows and POSIX error codes.
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    }
    EXPECT_EQ(test::read_file(config_wtf(dir.path())), config);
    EXPECT_EQ(test::read_file(session_lua(dir.path())), session);
    EXPECT_FALSE(fs::exists(dir / "realmlist.wtf"));
    EXPECT_EQ(exit_waits.pending(), 0u);
}

TEST(Launch, AutologinClientReadsTheCarrierWhichIsGoneOnceItEnds) {
    // The client writes the session CVar back as it exits. Finding it absent later therefore
    // proves a removal after the client's end; one made earlier would have been undone.
    Game game(json{{"set_cvars", {{"vantorelSession", "written back at exit"}}}});
    Launched launched =
        launch(game.root, game.request("Thrall", PASSWORD), game.exit_waits, CLIENT_ENDS_FIRST);
    EXPECT_TRUE(launched.prepared.account);
    EXPECT_TRUE(launched.prepared.autologin);
    EXPECT_TRUE(launched.prepared.cvars_skipped.empty());
    // The order is part of the check: the locale's realm list first, then the one in the game's
    // root.
    EXPECT_EQ(launched.prepared.realmlists,
              (std::vector<fs::path>{game.root / "Data/enUS/realmlist.wtf", game.root / "realmlist.wtf"}));
    // An autologin leaves exactly one entry to wait for; the tests without a carrier expect 0
    // here.
    EXPECT_EQ(game.exit_waits.pending(), 1u);

    game.exit_waits.wait_all();  // The first removal, after the client's end.
    EXPECT_FALSE(fs::exists(session_lua(game.root)));
    EXPECT_EQ(game.cvar(SESSION_CVAR), "(absent)");
    EXPECT_EQ(game.cvar("accountName"), "Thrall");
    EXPECT_EQ(launched.process.wait(), 0);

    // The record holds what the client saw while it ran, so it can still show the secret although
    // the session file is gone by now.
    const json record = game.record();
    EXPECT_EQ(record["phase"], "exited");
    // The client gets no command line, so the account and password reach it through files alone.
    EXPECT_EQ(record["arguments"], json::array());
    EXPECT_EQ(fs::path(record["working_dir"].get<std::string>()), game.root);
    EXPECT_EQ(record["session"]["account"], "Thrall");
    // The quote, the backslash and the two-byte letter must all survive the way into the session
    // file and back out of it.
    EXPECT_EQ(record["session"]["secret"], std::string(PASSWORD));
    EXPECT_EQ(record["realmlists"]["Data/enUS/realmlist.wtf"], std::string(REALM_LINE));
    EXPECT_EQ(record["realmlists"]["realmlist.wtf"], std::string(REALM_LINE));
    EXPECT_EQ(record["cvars"]["realmList"], std::string(HOST));
    EXPECT_EQ(record["cvars"]["accountName"], "Thrall");
}

TEST(Launch, AutologinCarrierComesOffAtTheDeadlineAndAgainAfterTheClientRewroteConfigWtf) {
    // The stop file lives in a folder of its own, outside the game. The client runs until that
    // file appears, which lets the test decide when it ends.
    TempDir signals;
    Game game(json{{"exit_when", (signals / "stop").string()},
                   {"set_cvars", {{"vantorelSession", "written back at exit"}}}});
    StripTiming timing = DEADLINE_FIRST;
    Launched launched = launch(game.root, game.request("Thrall", "secret"), game.exit_waits, timing);
    // Returns once the removal at the deadline is done, although the client still runs. The strip
    // thread goes on after that, to clear away what the client writes at its exit.
    game.exit_waits.wait_all();
    // A client that had not even read the carrier at the deadline started slowly, as on a busy machine:
    // it goes, and a new one gets a deadline four times as long, up to PATIENCE.
    const auto read_the_carrier = [&] {
        // The record is read only once its file exists; a null session in it means that the client
        // started but found no carrier.
        return fs::exists(game.root / "fake_wow.record.json") && !game.record()["session"].is_null();
    };
    // The deadline grows from 1 s to 4, 16 and 64 s. Four times 64 is 256, above the 120 s of
    // PATIENCE, so there are at most four launches, and the checks below then judge the last one.
    while (!read_the_carrier() && timing.after * 4 <= PATIENCE) {
        test::write_file(signals / "stop", "");
        ASSERT_EQ(launched.process.wait(), 0);
        // Its strip thread is done once the CVar the client wrote back at its exit is gone again.
        ASSERT_TRUE(eventually([&] { return game.cvar(SESSION_CVAR) == "(absent)"; }));
        // Both files must go before the next launch: a stop file left behind would end the new
        // client at once, and an old record could pass for the new client's.
        fs::remove(signals / "stop");
        fs::remove(game.root / "fake_wow.record.json");
        timing.after *= 4;
        launched = launch(game.root, game.request("Thrall", "secret"), game.exit_waits, timing);
        game.exit_waits.wait_all();
    }

    EXPECT_FALSE(fs::exists(session_lua(game.root)));
    EXPECT_EQ(launched.process.poll(), std::nullopt);  // Still playing at the deadline.
    const json record = game.record();
    EXPECT_EQ(record["phase"], "logged_in");
    EXPECT_EQ(record["session"]["secret"], "secret");

    test::write_file(signals / "stop", "");
    // Waiting for the exit comes before the CVar check. The CVar was already absent after the
    // deadline, so a check made before the client wrote it back would prove nothing.
    EXPECT_EQ(launched.process.wait(), 0);
    EXPECT_EQ(game.record()["phase"], "exited");
    // This second removal has to be polled for, because wait_all has already returned after the
    // first one.
    EXPECT_TRUE(eventually([&] { return game.cvar(SESSION_CVAR) == "(absent)"; }));
    // Only the carrier is taken out of the config; the realm set for this launch stays.
    EXPECT_EQ(game.cvar("realmList"), std::string(HOST));
    EXPECT_FALSE(fs::exists(session_lua(game.root)));
}

TEST(Launch, AccountWithoutPasswordFillsTheLoginScreenOnly) {
    Game game;
    Launched launched = launch(game.root, game.request("Thrall"), game.exit_waits, CLIENT_ENDS_FIRST);
    EXPECT_TRUE(launched.prepared.account);
    EXPECT_FALSE(launched.prepared.autologin);
    // With no password there is no carrier, so nothing has to be removed later and nothing is left
    // to wait for.
    EXPECT_EQ(game.exit_waits.pending(), 0u);
    EXPECT_EQ(launched.process.wait(), 0);
    const json record = game.record();
    EXPECT_TRUE(record["session"].is_null());
    EXPECT_EQ(record["account_name"], "Thrall");
}

TEST(Prepare, WithoutAnAccountKeepsTheAccountNameLine) {
    Game game;
    // The old realm differs from HOST, so the check can tell a line changed in place from one left
    // alone. The line order and the CRLF endings must come through as well.
    test::write_file(config_wtf(game.root),
                     "SET accountName \"Old\"\r\nSET realmList \"old.example.org\"\r\n");
    const PrepareRecord prepared = prepare(game.root, game.request(""));
    EXPECT_FALSE(prepared.account);
    EXPECT_FALSE(prepared.autologin);
    EXPECT_EQ(test::read_file(config_wtf(game.root)),
              "SET accountName \"Old\"\r\nSET realmList \"logon.example.org\"\r\n");
    EXPECT_FALSE(fs::exists(session_lua(game.root)));
}

TEST(Prepare, RemovesCarriersThatAnEarlierRunLeft) {
    Game game;
    test::write_file(config_wtf(game.root), "SET vantorelSession \"crashed login\"\r\n");
    write_session_lua(game.root, "a", "b");
    // Prepares without a password on purpose: no new carrier is written, so the absence of both
    // halves can only come from clearing the old ones.
    const PrepareRecord prepared = prepare(game.root, game.request("Thrall"));
    EXPECT_FALSE(prepared.autologin);
    EXPECT_FALSE(fs::exists(session_lua(game.root)));
    EXPECT_EQ(game.cvar(SESSION_CVAR), "(absent)");
}

TEST(Launch, AccountNameWithAQuoteGoesIntoTheSessionFileOnly) {
    Game game;
    // The old name is there to show that it does not linger: a name that cannot be written takes
    // the existing accountName line away, so that the login screen does not offer the wrong
    // account.
    test::write_file(config_wtf(game.root), "SET accountName \"Old\"\r\n");
    Launched launched = launch(game.root, game.request("Th\"rall", "pw"), game.exit_waits, CLIENT_ENDS_FIRST);
    // The skipped CVar is reported by name, and the autologin still goes ahead, because the
    // session file can carry the quote.
    EXPECT_EQ(launched.prepared.cvars_skipped, std::vector<std::string>{"accountName"});
    EXPECT_TRUE(launched.prepared.autologin);
    game.exit_waits.wait_all();
    EXPECT_EQ(game.cvar("accountName"), "(absent)");
    EXPECT_EQ(game.record()["session"]["account"], "Th\"rall");
}

TEST(Launch, AFailedConfigMergeStartsNothingAndTakesTheSessionFileOffAgain) {
    Game game;
    test::write_file(config_wtf(game.root), "SET realmList \"old.example.org\"\r\n");
    // Keeps the config in use until the end of the test, so the merge into it fails. The launch
    // must then leave no secret behind, start no client and register no wait.
    platform::HeldFile held(config_wtf(game.root));
    EXPECT_THROW(launch(game.root, game.request("Thrall", "secret"), game.exit_waits), std::system_error);
    EXPECT_FALSE(fs::exists(session_lua(game.root)));
    EXPECT_FALSE(fs::exists(game.root / "fake_wow.record.json"));
    EXPECT_EQ(game.exit_waits.pending(), 0u);
}

TEST(Launch, ASessionFileInUseStopsTheLaunch) {
    Game game;
    // A leftover session file that is in use cannot be cleared, and the launch gives up on that
    // instead of starting a client beside an old login.
    write_session_lua(game.root, "a", "b");
    platform::HeldFile held(session_lua(game.root));
    EXPECT_THROW(launch(game.root, game.request("Thrall", "secret"), game.exit_waits), std::system_error);
    EXPECT_FALSE(fs::exists(game.root / "fake_wow.record.json"));
    EXPECT_EQ(game.exit_waits.pending(), 0u);
}

TEST(Launch, AFailingRemovalStillEndsTheExitWaitAndNamesNoCredential) {
    TempDir signals;
    Game game(json{{"exit_when", (signals / "stop").string()}});
    Launched launched =
        launch(game.root, game.request("Thrall", "hunter2"), game.exit_waits, CLIENT_ENDS_FIRST);
    // The client must have logged in before the config is replaced below, or it would lose the
    // carrier it is meant to read.
    ASSERT_TRUE(eventually([&] {
        return fs::exists(game.root / "fake_wow.record.json") && game.record()["phase"] == "logged_in";
    })) << "the client never logged in";
    // Config.wtf turns into something no reader takes for a file.
    fs::remove(config_wtf(game.root));
    fs::create_directory(config_wtf(game.root));
    // The strip thread notes the failure only after the client's end, so nothing is missed by
    // capturing from here; and a failed wait above leaves the error stream uncaptured.
    testing::internal::CaptureStderr();
    test::write_file(signals / "stop", "");

    // Must return even though the removal failed: the failure is written to the error stream and
    // does not keep the wait open.
    game.exit_waits.wait_all();
    const std::string noted = testing::internal::GetCapturedStderr();
    EXPECT_NE(noted.find("The autologin carrier could not be removed"), std::string::npos) << noted;
    // The message may name neither the password nor the account, since error output can end up in
    // logs.
    EXPECT_EQ(noted.find("hunter2"), std::string::npos);
    EXPECT_EQ(noted.find("Thrall"), std::string::npos);
    // The two halves are removed independently: failing on the config does not keep the session
    // file on disk.
    EXPECT_FALSE(fs::exists(session_lua(game.root)));
    EXPECT_EQ(launched.process.wait(), 0);
}

TEST(Launch, TheLauncherOutlivesTheSessionFileWhenItsWindowClosesAtOnce) {
    VTL_SKIP_UNDER_WINE(
        "the stand-in client leaves no record when its starter ends at once (not yet diagnosed)");
    TempDir signals;
    Game game(json{{"exit_when", (signals / "stop").string()}});
    const fs::path probe = fs::path(VTL_BIN_DIR) / "launch_probe";
    // The single quotes keep paths with spaces in one piece for the shell.
    const std::string command = "'" + probe.string() + "' '" + game.root.string() + "' 1000 >/dev/null";
    // std::system returns only when the probe has ended, so the checks that follow see what the
    // launcher left behind at its own exit.
    EXPECT_EQ(std::system(command.c_str()), 0);

    EXPECT_FALSE(fs::exists(session_lua(game.root)));  // Gone before the launcher ended.
    const json record = game.record();
    EXPECT_EQ(record["phase"], "logged_in");  // The client still plays.
    // This secret is the probe's own; the test passes none on the command line.
    EXPECT_EQ(record["session"]["secret"], "probe secret");
    test::write_file(signals / "stop", "");
    // The probe started the client, so there is no process handle here and the record is polled
    // instead. Waiting for the exit also keeps the client from using the folders while they are
    // being deleted.
    EXPECT_TRUE(eventually([&] { return game.record()["phase"] == "exited"; }));
}

// ---- The launch-time guards inside the sequence

// A band-V patch archive that ships the first-party addon Vantorel_Core.
void ship_core(const Game& game) {
    // The source file lies beside the game folder, not in it, so the addon reaches the game only
    // through the archive.
    test::write_file(game.dir / "addon.txt", "-- addon file");
    fs::create_directories(game.root / "Data");
    // Each entry pairs a name inside the archive with the file on disk that supplies its content.
    mpq::build({{test::addon_toc("Vantorel_Core"), game.dir / "addon.txt"}}, game.root / "Data/patch-V01.MPQ",
               mpq::DEFAULT_SECTOR_SHIFT, true);
}

TEST(Launch, AStaleCopyInUseStopsItBeforeTheRealmListsAreWritten) {
    VTL_SKIP_UNDER_WINE("a folder is renamed even while a file inside it is open");
    Game game;
    ship_core(game);
    // A loose copy of an addon that the archive also ships is what the guard counts as stale.
    // Holding its file open keeps the guard from removing it.
    test::write_file(game.root / "Interface/AddOns/Vantorel_Core/Vantorel_Core.toc",
                     "## Interface: 30300\r\n");
    platform::HeldFile held(game.root / "Interface/AddOns/Vantorel_Core/Vantorel_Core.toc");
    write_session_lua(game.root, "left", "over");

    // The checks below fix the order of the sequence: old carriers are cleared, then the guard
    // runs, and only after it come the realm lists, the config and the client. A guard that throws
    // leaves those later steps undone.
    EXPECT_THROW(launch(game.root, game.request("Thrall", "secret"), game.exit_waits), StaleCopyInUse);
    EXPECT_FALSE(fs::exists(session_lua(game.root)));  // The carriers went first.
    EXPECT_FALSE(fs::exists(game.root / "realmlist.wtf"));
    EXPECT_FALSE(fs::exists(config_wtf(game.root)));
    EXPECT_FALSE(fs::exists(game.root / "fake_wow.record.json"));
    EXPECT_EQ(game.exit_waits.pending(), 0u);
}

TEST(Prepare, HandsTheGuardReportOnAndSavesTheOwnershipRecord) {
    Game game;
    ship_core(game);
    // The valve writes one AddOns.txt per character folder, so without such a folder it would have
    // nothing to change.
    fs::create_directories(game.root / "WTF/Account/ACC/Realm/Char");
    game.settings.ui_valve = true;
    int saves = 0;
    LaunchRequest request = game.request("");
    request.save = [&](const settings::Settings& saved) {
        ++saves;
        // The callback must see the ownership record already updated in the caller's settings, so
        // saving from either of the two gives the same result.
        EXPECT_EQ(saved.ui_valve_owned, game.settings.ui_valve_owned);
    };
    const PrepareRecord prepared = prepare(game.root, request);
    EXPECT_EQ(prepared.ui.shipped, std::vector<std::string>{"Vantorel_Core"});
    EXPECT_TRUE(prepared.ui.valve.on);
    EXPECT_EQ(prepared.ui.valve.changed, std::vector<std::string>{"WTF/Account/ACC/Realm/Char/AddOns.txt"});
    EXPECT_EQ(test::read_file(game.root / "WTF/Account/ACC/Realm/Char/AddOns.txt"),
              "Vantorel_Core: disabled\r\n");
    // Only requires that a save happened; how many there are is left open.
    EXPECT_GT(saves, 0);
    EXPECT_TRUE(truthy(game.settings.ui_valve_owned));
}

TEST(Prepare, WithoutASettingsRecordUsesTheSettingsFile) {
    Game game;
    ship_core(game);
    fs::create_directories(game.root / "WTF/Account/ACC/Realm/Char");
    // Must be set before the first save: it moves the settings file into the temporary folder, so
    // the test does not touch the settings of whoever runs it.
    test::ScopedEnv local{"LOCALAPPDATA", (game.dir / "local").string()};
    settings::Settings stored;
    stored.ui_valve = true;
    settings::save(stored);
    LaunchRequest request = game.request("");
    // Takes back the pointer that request() filled in, so prepare has to load the stored settings
    // and save its changes itself.
    request.settings = nullptr;

    prepare(game.root, request);
    // Loaded again from disk, because no settings object in this test receives the change.
    const settings::Settings after = settings::load();
    EXPECT_TRUE(truthy(after.ui_valve_owned));
    EXPECT_EQ(test::read_file(game.root / "WTF/Account/ACC/Realm/Char/AddOns.txt"),
              "Vantorel_Core: disabled\r\n");
}

// ---- The client's files in another letter case (Linux: the client, through Wine, finds them anyway)

// A player's config.wtf as the client writes it, in lower case as players' folders often hold it.
constexpr std::string_view PLAYERS_CONFIG =
    "SET locale \"enUS\"\r\nSET realmList \"old.example.org\"\r\nSET patchlist \"127.0.0.1\"\r\n"
    "SET hwDetect \"0\"\r\nSET gxWindow \"1\"\r\nSET gxMaximize \"1\"\r\nSET gxResolution \"1920x1080\"\r\n"
    "SET gxRefresh \"60\"\r\nSET gxMultisampleQuality \"0.000000\"\r\nSET gxFixLag \"0\"\r\n"
    "SET videoOptionsVersion \"3\"\r\nSET textureFilteringMode \"5\"\r\nSET Sound_MasterVolume \"0.4\"\r\n"
    "SET Sound_AmbienceVolume \"0.6\"\r\nSET Sound_EnableErrorSpeech \"0\"\r\nSET farclip \"1277\"\r\n"
    "SET particleDensity \"1\"\r\nSET weatherDensity \"3\"\r\nSET environmentDetail \"1.5\"\r\n"
    "SET groundEffectDensity \"256\"\r\nSET groundEffectDist \"140\"\r\nSET realmName \"Vantorel\"\r\n"
    "SET accountName \"OLDNAME\"\r\nSET lastCharacterIndex \"2\"\r\nSET uiScale \"0.78\"\r\n"
    "SET useUiScale \"1\"\r\nSET cameraDistanceMax \"50\"\r\nSET cameraDistanceMaxFactor \"4\"\r\n"
    "SET movieSubtitle \"1\"\r\nSET mouseSpeed \"1\"\r\nSET autoLootDefault \"1\"\r\n"
    "SET Gamma \"1.100000\"\r\nSET ffxGlow \"0\"\r\nSET showToolsUI \"1\"\r\nSET checkAddonVersion \"0\"\r\n";

TEST(Prepare, WritesTheClientsFilesWhereTheyStandWhateverTheirLetterCase) {
    VTL_LINUX_ONLY("Windows' file systems ignore letter case themselves");
    Game game;
    ship_core(game);
    // The inner folder is renamed first, while its parent still has the spelling used in this
    // path. The archive from ship_core moves along with the parent.
    fs::rename(game.root / "Data/enUS", game.root / "Data/enus");
    fs::rename(game.root / "Data", game.root / "data");
    fs::rename(game.root / "Wow.exe", game.root / "WOW.EXE");
    test::write_file(game.root / "data/enus/realmlist.wtf", "set realmlist old.example.org\r\n");
    test::write_file(game.root / "Realmlist.wtf", "set realmlist old.example.org\r\n");
    test::write_file(game.root / "WTF/config.wtf", PLAYERS_CONFIG);
    test::write_file(game.root / "interface/addons/Vantorel_Core/Vantorel_Core.toc",
                     "## Interface: 30300\r\n");
    // An addon that the archive does not ship, to show that the purge takes only the shipped one.
    test::write_file(game.root / "interface/addons/Atlas/Atlas.toc", "## Interface: 30300\r\n");
    test::write_file(game.root / "WTF/Account/ACC/Realm/Char/addons.txt", "Atlas: enabled\r\n");
    game.settings.ui_valve = true;

    // The game must count as installed under the other spelling of its program, and the path
    // returned must be the one on disk.
    EXPECT_TRUE(settings::installed(game.root));
    EXPECT_EQ(settings::game_exe(game.root), game.root / "WOW.EXE");
    const PrepareRecord prepared = prepare(game.root, game.request("Thrall"));

    EXPECT_EQ(prepared.realmlists,
              (std::vector<fs::path>{game.root / "data/enus/realmlist.wtf", game.root / "Realmlist.wtf"}));
    EXPECT_EQ(test::read_file(game.root / "data/enus/realmlist.wtf"), REALM_LINE);
    EXPECT_EQ(test::read_file(game.root / "Realmlist.wtf"), REALM_LINE);
    // The player's lines all stay, in their order, with the two the launcher sets changed in place.
    std::string expected(PLAYERS_CONFIG);
    // The counts 15 and 7 are the lengths of the two old values. The new host has 17 characters
    // and shifts what follows by two, which does no harm because the second replacement searches
    // afresh.
    expected.replace(expected.find("old.example.org"), 15, HOST);
    expected.replace(expected.find("OLDNAME"), 7, "Thrall");
    EXPECT_EQ(test::read_file(game.root / "WTF/config.wtf"), expected);
    EXPECT_EQ(prepared.ui.purge.removed, std::vector<std::string>{"Vantorel_Core"});
    EXPECT_TRUE(fs::exists(game.root / "interface/addons/Atlas/Atlas.toc"));
    EXPECT_EQ(prepared.ui.valve.changed, std::vector<std::string>{"WTF/Account/ACC/Realm/Char/addons.txt"});
    // The player's own line stays as it was, and the line for the shipped addon is added after it.
    EXPECT_EQ(test::read_file(game.root / "WTF/Account/ACC/Realm/Char/addons.txt"),
              "Atlas: enabled\r\nVantorel_Core: disabled\r\n");
    EXPECT_TRUE(prepared.case_twins.empty());
    // No second spelling was made beside any of them.
    for (const char* made : {"Data", "Interface", "realmlist.wtf", "WTF/Config.wtf",
                             "WTF/Account/ACC/Realm/Char/AddOns.txt", "Wow.exe"})
        EXPECT_FALSE(fs::exists(game.root / made)) << made;
}

TEST(Prepare, NamesTheClientFilesThatStandTwiceAndTheOneItUsed) {
    VTL_LINUX_ONLY("Windows' file systems ignore letter case themselves");
    Game game;
    // The two configs have different content, so the checks can tell which of them was written to.
    test::write_file(game.root / "WTF/Config.wtf", "SET a \"1\"\r\n");
    test::write_file(game.root / "WTF/config.wtf", "SET b \"2\"\r\n");
    fs::create_directories(game.root / "Data/ENUS");
    test::write_file(game.root / "WTF/Account/ACC/Realm/Char/AddOns.txt", "");
    test::write_file(game.root / "WTF/Account/ACC/Realm/Char/addons.txt", "");

    const PrepareRecord prepared = prepare(game.root, game.request(""));
    // Each message names the unused spelling first and the used one second. The AddOns.txt pair is
    // reported although this test does not switch the valve on.
    EXPECT_EQ(prepared.case_twins,
              (std::vector<std::string>{
                  "WTF/config.wtf and WTF/Config.wtf differ only in letter case, and the game may read "
                  "either; the launcher used WTF/Config.wtf. Move the one you do not want out of the game "
                  "folder.",
                  "Data/ENUS and Data/enUS differ only in letter case, and the game may read either; the "
                  "launcher used Data/enUS. Move the one you do not want out of the game folder.",
                  "WTF/Account/ACC/Realm/Char/addons.txt and WTF/Account/ACC/Realm/Char/AddOns.txt differ "
                  "only in letter case, and the game may read either; the launcher used "
                  "WTF/Account/ACC/Realm/Char/AddOns.txt. Move the one you do not want out of the game "
                  "folder."}));
    // The unused twin keeps its content: it is reported, not merged or deleted.
    EXPECT_EQ(test::read_file(game.root / "WTF/config.wtf"), "SET b \"2\"\r\n");
    EXPECT_EQ(test::read_file(game.root / "Data/enUS/realmlist.wtf"), REALM_LINE);
    EXPECT_FALSE(fs::exists(game.root / "Data/ENUS/realmlist.wtf"));
}

}  // namespace
}  // namespace vtl::core::launch
