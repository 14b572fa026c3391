// The bridge between the launcher's page and the native side: every operation the page's script may
// call, the state it renders, and the one job (install, verify, update, repair, launcher update) that
// runs on its own worker thread. Calls arrive on any thread, several at once; see Api for the locks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/jobs.h"
#include "base/json.h"
#include "core/launch/exit_waits.h"
#include "core/machine/registration.h"
#include "core/machine/target.h"
#include "core/settings/config.h"
#include "core/settings/endpoint.h"

namespace vtl::app {

using core::settings::APP_VERSION;

/// What the bridge needs of the window it serves. The window shell plugs in its toolkit; tests and the
/// headless bridge plug in their own. Called from the page's call threads and from background threads.
class Window {
public:
    virtual ~Window() = default;
    /// Minimises the window. Throws when the window is gone.
    virtual void minimize() = 0;
    /// Destroys the window, from any thread; the program then ends. Throws when the window is gone.
    virtual void destroy() = 0;
    /// Asks the player for a folder: the folders chosen, empty when the player cancelled. Throws when
    /// the dialog cannot be shown.
    virtual std::vector<std::string> choose_folder() = 0;
    /// Tells the player that a long job has ended, with `text`, when the window is not in front (the
    /// window layer decides how: a flash of the taskbar button, a desktop notification). A window that
    /// cannot tell does nothing. Never throws.
    virtual void attention(const std::string& text) noexcept { static_cast<void>(text); }
};

/// Where the bridge finds the outside world. The defaults are the product's; tests point the bridge at
/// servers on 127.0.0.1 and at a machine description of their own.
struct ApiOptions {
    core::settings::Endpoint cdn;  // the CDN's base, and how the launcher talks to it
    std::string manifest_url = std::string(core::settings::MANIFEST_URL);
    std::string launcher_url = std::string(core::settings::LAUNCHER_URL);
    std::string realm_host = std::string(core::settings::REALM_HOST);
    std::filesystem::path self_exe;      // the running launcher; empty: this process's executable
    std::filesystem::path resource_dir;  // empty: core::settings::resource_dir()
    std::filesystem::path temp_dir;      // where launcher updates are downloaded; empty: the system's
    core::machine::Machine machine = core::machine::this_machine();
    /// Where an install puts the launcher's shortcuts; absent: the user's own, looked up at each install.
    std::optional<core::machine::ShortcutFolders> shortcut_folders;
    std::shared_ptr<core::launch::ExitWaits>
        exit_waits;  // the entry's waits; absent: the bridge keeps its own
};

/// The bridge object. Threads: the page's call threads (any number at once), one job worker, the
/// installer's pool (through the progress callbacks) and the delayed-close threads. The state they share,
/// and its locks, is Api::Shared (app/shared.h); threads that may outlive a call own it through a
/// std::shared_ptr, never through `this`.
class Api {
public:
    explicit Api(ApiOptions options = {});
    ~Api();
    Api(const Api&) = delete;
    Api& operator=(const Api&) = delete;

    /// Sets the window the bridge serves; the window shell calls it right after creating the window.
    void set_window(std::shared_ptr<Window> window);

    /// The outcome of one call from the page: a value, or the text of a failed call.
    struct Answer {
        bool ok = true;
        vtl::Value value;
        std::string error;
    };
    /// Runs the operation `op` with `args`, as the page calls it (app/dispatch.h). Never throws.
    Answer call(std::string_view op, const vtl::Array& args) noexcept;
    /// The names of every operation the page may call.
    static std::vector<std::string> operations();

    // The operations themselves. Record-valued ones answer JSON objects, members in the page's order.
    // Each may throw what its description in the dispatch says reaches the page as a failed call.

    void minimize();
    void close();
    bool open_site();
    bool open_install_folder();
    vtl::Value state();
    JobRecord poll() const;
    vtl::Value refresh_manifest();
    vtl::Value check_launcher();
    vtl::Value launcher_status();
    bool cancel();
    /// Pauses the job's downloads, keeping what arrived; the job stays the one job until resumed.
    vtl::Value pause();
    /// Continues the paused job without fetching again what it holds.
    vtl::Value resume();

    std::string browse();
    vtl::Value locate();
    vtl::Value inspect(std::string_view path);
    vtl::Value adopt(std::string_view path, bool desktop_shortcut = true);
    vtl::Value validate(std::string_view path);
    bool elevate();
    vtl::Value install(std::string_view path, bool desktop_shortcut = true);
    vtl::Value update();
    vtl::Value repair();

    vtl::Value play(std::string_view account = {}, std::string_view password = {}, bool remember = false,
                    bool autologin = false);
    vtl::Value set_setting(std::string_view key, const vtl::Value& value);
    vtl::Value set_ui_valve(bool on);
    vtl::Value forget_password();

    // Playing through Wine (Linux): what Wine and prefix a Play uses, Wine's configuration for the
    // game, and the folder of the start logs.
    vtl::Value wine_info();
    vtl::Value open_wine_config();
    bool open_logs_folder();
    /// The launcher as a non-Steam shortcut for every Steam user of this machine.
    vtl::Value add_to_steam();

    vtl::Value update_launcher();

    // The addon commands: each does all its work on the calling thread and answers when done.
    vtl::Value addon_list();
    vtl::Value addon_install(std::string_view addon_id);
    vtl::Value addon_remove(std::string_view addon_id);
    vtl::Value addon_roll_back(std::string_view addon_id);
    /// Records the player's own folders that the catalogue's entry names as that addon, then installs
    /// the catalogue's version over them (the player's kept for a roll back).
    vtl::Value addon_adopt(std::string_view addon_id);
    /// Starts the job "addons": every installed addon with a newer catalogue version, one after another.
    vtl::Value addon_update_all();
    bool open_addons_folder();

    // Snapshots of the game folder's WTF tree (the player's settings), and their restore.
    vtl::Value snapshot_list();
    vtl::Value snapshot_restore(std::string_view id, std::string_view account = {},
                                std::string_view realm = {}, std::string_view character = {});
    /// Imports a ZIP of the game settings (the uninstall's copy) with the rules of a restore.
    vtl::Value snapshot_import(std::string_view path, std::string_view account = {},
                               std::string_view realm = {}, std::string_view character = {});
    /// The newest copy of the game settings in the documents folder, offered for an import.
    vtl::Value snapshot_import_offer();

    /// A copy of the settings record as the bridge holds it.
    core::settings::Settings settings() const;

    struct Shared;  // the state threads share; defined in app/shared.h

private:
    std::shared_ptr<Shared> m_shared;
};

}  // namespace vtl::app
