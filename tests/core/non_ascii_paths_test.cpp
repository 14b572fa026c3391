// A player whose user name and game folder lie outside ASCII ("José", "Дмитрий", "李"): on Windows a
// path made from narrow text, or shown as narrow text, goes through the ANSI code page and comes out
// garbled or throws. One walk through install, settings, archives and launch with such folders.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/text.h"
#include "core/archive/archives.h"
#include "core/archive/load_order.h"
#include "core/delivery/fetch.h"
#include "core/delivery/installer.h"
#include "core/guards/purge.h"
#include "core/launch/launch.h"
#include "core/settings/config.h"
#include "support/content.h"
#include "support/fake_wow.h"
#include "support/mpq_craft.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vtl::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// "José Дмитрий 李" and "Игры" in UTF-8.
constexpr std::string_view USER =
    "Jos\xC3\xA9 \xD0\x94\xD0\xBC\xD0\xB8\xD1\x82\xD1\x80\xD0\xB8\xD0\xB9 \xE6\x9D\x8E";
constexpr std::string_view GAMES = "\xD0\x98\xD0\xB3\xD1\x80\xD1\x8B";

TEST(NonAsciiPaths, InstallSettingsArchivesAndLaunchKeepTheFolders) {
    test::TempDir dir;
    const fs::path home = dir.path() / path_from_utf8(USER);
    const test::ScopedEnv app_data("LOCALAPPDATA", utf8_of(home / "AppData"));
    const fs::path game = home / path_from_utf8(GAMES) / "Vantorel";

    // Install: a published client rebuilt from its chunks, one archive shipping a first-party addon.
    const std::string toc = test::addon_toc("Vantorel_Core");
    const std::string archive = test::craft_archive(
        {test::compressed_file("(listfile)", toc + "\r\n"), test::compressed_file(toc, "## Title: Core")});
    test::TempDir store;
    const delivery::Manifest manifest = test::publish(
        store.path(), {{"Data/patch-V01.MPQ", archive}, {"Data/enUS/locale.txt", "enUS"}}, 1024);
    delivery::Installer installer(manifest, game, std::make_shared<delivery::LocalSource>(store.path()), 2);
    EXPECT_EQ(installer.install(manifest.files), 2u);
    EXPECT_EQ(test::read_file(game / "Data/patch-V01.MPQ"), archive);
    EXPECT_TRUE(installer.survey().first.empty());

    // Settings: stored below LOCALAPPDATA, the install folder read back as it was written.
    settings::Settings chosen;
    chosen.install_root = utf8_of(game);
    settings::save(chosen);
    EXPECT_EQ(settings::data_dir(), home / "AppData" / std::string(settings::APP));
    EXPECT_TRUE(fs::is_regular_file(settings::settings_path()));
    EXPECT_EQ(path_from_utf8(settings::setting_text(settings::load().install_root)), game);

    // Archives: found in the client's order, read, and the addon named.
    EXPECT_EQ(archive::patch_archives(game / "Data"), std::vector<std::string>{"patch-V01.MPQ"});
    EXPECT_EQ(archive::read_listfile(game / "Data/patch-V01.MPQ"), std::vector<std::string>{toc});
    const guards::Discovery discovery = guards::shipped_addons(game);
    EXPECT_TRUE(discovery.errors.empty()) << discovery.errors.front();
    EXPECT_EQ(discovery.shipped.size(), 1u);

    // Launch: the stand-in client starts in the folder and reads the realm list written there.
    test::install_fake_wow(game);
    launch::ExitWaits exit_waits;
    launch::LaunchRequest request;
    request.realm_host = "logon.example.org";
    settings::Settings settings;
    request.settings = &settings;
    const launch::Launched launched = launch::launch(game, request, exit_waits, {60s, 10ms});
    EXPECT_EQ(launched.prepared.realmlists,
              (std::vector<fs::path>{game / "Data/enUS/realmlist.wtf", game / "realmlist.wtf"}));
    // Generous: on a busy machine, under Wine most of all, the client can take many seconds to start.
    nlohmann::json record;
    for (const auto end = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(10ms)) {
        try {
            record = test::fake_wow_record(game);
        } catch (const std::exception&) {
            continue;  // not written yet, or being replaced
        }
        if (record.value("phase", "") == "exited") break;
    }
    exit_waits.wait_all();
    EXPECT_EQ(record["phase"], "exited");
    EXPECT_EQ(path_from_utf8(record["working_dir"].get<std::string>()), game);
    EXPECT_EQ(record["realmlists"]["realmlist.wtf"], "set realmlist logon.example.org\r\n");
}

}  // namespace
}  // namespace vtl::core
