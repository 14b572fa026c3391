/*
 * Answers the page's calls about Wine and Steam by joining the saved settings with what the launch
 * and machine libraries find on the computer. wine_info() and open_wine_config() each take one
 * copy of the settings and derive the Wine program and the prefix from it in the same way, so with
 * unchanged settings the prefix shown is the one opened. Failures worded for the player come back
 * as an answer with that sentence. Nothing is kept between calls.
 */
#include "app/wine_steam.h"

#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/answers.h"
#include "app/texts.h"
#include "base/errors.h"
#include "base/text.h"
#include "core/launch/wine.h"
#include "core/machine/steam.h"
#include "platform/process.h"

namespace vtl::app {

namespace fs = std::filesystem;
using vtl::Object;
using vtl::Value;

// True only when four things hold, tested in this order: Windows programs need Wine here, the game
// is installed, its program needs Wine, and the prefix is not ready. Without an installed game the
// answer is therefore false.
bool wine_first_start(const core::settings::Settings& settings) {
    const fs::path root = path_from_utf8(core::settings::setting_text(settings.install_root));
    return platform::windows_programs_need_wine() && core::settings::installed(root) &&
           platform::needs_wine(core::settings::game_exe(root)) &&
           !core::launch::prefix_ready(
               core::launch::game_prefix(root, core::settings::setting_text(settings.wine_prefix)));
}

Value wine_info(const std::shared_ptr<Api::Shared>& shared) {
    if (!platform::windows_programs_need_wine()) return Object{{"needed", false}};
    const core::settings::Settings settings = shared->settings_copy();
    const std::string root = core::settings::setting_text(settings.install_root);
    const std::string chosen_prefix = core::settings::setting_text(settings.wine_prefix);
    const std::optional<fs::path> wine = core::launch::find_wine(core::settings::setting_text(settings.wine));
    // With neither a game folder nor a chosen prefix there is nothing to derive a path from, so
    // the page gets an empty text. open_wine_config() refuses in the same case.
    const std::string prefix = root.empty() && chosen_prefix.empty()
                                   ? ""
                                   : utf8_of(core::launch::game_prefix(path_from_utf8(root), chosen_prefix));
    // `program`, `version` and `missing` go together: either the first two describe the Wine
    // found, or they are empty and `missing` holds the sentence to show.
    return Object{{"needed", true},
                  {"program", wine ? utf8_of(*wine) : ""},
                  {"version", wine ? core::launch::wine_version(*wine) : ""},
                  {"missing", wine ? "" : std::string(core::launch::WINE_MISSING)},
                  {"prefix", prefix},
                  {"own_prefix", chosen_prefix.empty()},
                  {"logs", utf8_of(core::launch::logs_dir())}};
}

Value open_wine_config(const std::shared_ptr<Api::Shared>& shared) {
    const core::settings::Settings settings = shared->settings_copy();
    const std::string root = core::settings::setting_text(settings.install_root);
    const std::string chosen_prefix = core::settings::setting_text(settings.wine_prefix);
    if (root.empty() && chosen_prefix.empty())
        return result(false, "The game has no Wine folder before it is installed. Install the game first.");
    const std::optional<fs::path> wine = core::launch::find_wine(core::settings::setting_text(settings.wine));
    if (!wine) return result(false, std::string(core::launch::WINE_MISSING));
    try {
        core::launch::open_wine_config(*wine, core::launch::game_prefix(path_from_utf8(root), chosen_prefix));
        return result(true);
    } catch (const WineError& e) {
        return result(false, e.what());
    } catch (const std::exception& e) {
        return result(false, texts::for_player("Wine's configuration did not start", e));
    }
}

bool open_logs_folder() {
    const fs::path folder = core::launch::logs_dir();
    std::error_code ec;
    fs::create_directories(folder, ec);
    // create_directories() answers false for a folder that is there already, so success is judged
    // by looking at the folder itself. The error_code forms report a failure without throwing.
    if (!fs::is_directory(folder, ec)) return false;
    open_quietly(utf8_of(folder));
    return true;
}

Value add_to_steam(const std::shared_ptr<Api::Shared>& shared) {
    const std::vector<fs::path> files = core::machine::steam_shortcut_files();
    if (files.empty())
        return result(false,
                      "No Steam installation was found for this user. Start Steam once, then try again.");
    const fs::path exe = shared->self_exe();
    const core::machine::SteamShortcut shortcut{std::string(core::settings::APP), exe, exe.parent_path(),
                                                shared->resource_dir() / "brand" / "icons" / "256.png"};
    try {
        // add_to_steam() is told whether Steam runs, as that is one of the reasons for a
        // SteamError.
        const core::machine::SteamOutcome outcome =
            core::machine::add_to_steam(files, shortcut, platform::program_named_running("steam"));
        // An empty `added` is a success too; only the note differs.
        return Object{
            {"ok", true},
            {"note", outcome.added.empty()
                         ? "Vantorel is in Steam already."
                         : "Vantorel was added to Steam; it shows in the library when Steam starts."}};
    } catch (const SteamError& e) {
        return result(false, e.what());
    }
}

}  // namespace vtl::app
