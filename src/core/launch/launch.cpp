// The launch sequence: everything that must be true on disk before the client starts, the start itself,
// and the strip thread that follows an autologin start. Runs on the thread of the Play command.
#include "core/launch/launch.h"

#include <system_error>
#include <thread>
#include <utility>

#include "base/errors.h"
#include "base/text.h"
#include "core/launch/client_files.h"
#include "core/launch/wine.h"
#include "platform/fs.h"

namespace vtl::core::launch {
namespace {

namespace fs = std::filesystem;

// Starts the strip thread for a client that was given the session file. Its first removal becomes an
// exit wait, so that the process outlives the session file even when the window closes at once.
void _start_strip(const fs::path& install_root, const platform::Process& client, ExitWaits& exit_waits,
                  const StripTiming& timing) {
    std::optional<platform::Process::Watch> watch;
    try {
        watch.emplace(client.watch());
    } catch (const std::system_error&) {
        // Without a way to see the client's end, the carriers still come off at the deadline.
    }
    std::promise<void> first_removal;
    exit_waits.add(first_removal.get_future().share());
    try {
        std::thread(strip_later, install_root, std::move(watch), timing, std::move(first_removal)).detach();
    } catch (const std::system_error&) {
        // No thread to wait with: the credentials come off now rather than stay behind.
        clear_session_lua(install_root);
    }
}

// How a Windows client starts on Linux.
struct WineStart {
    fs::path program;
    fs::path prefix;
    fs::path log;
};

// Finds Wine before anything is written (the game folder stays as it was when Wine is missing), then
// makes the prefix on the first start and the log of this one, both in the data folder.
WineStart _wine_start(const fs::path& install_root, const fs::path& exe, const settings::Settings& settings) {
    const std::optional<fs::path> program = find_wine(settings::setting_text(settings.wine));
    if (!program) throw WineError(std::string(WINE_MISSING));
    WineStart start{*program, game_prefix(install_root, settings::setting_text(settings.wine_prefix)),
                    start_log()};
    platform::write_atomic(start.log, "Vantorel " + std::string(settings::APP_VERSION) + ": " +
                                          utf8_of(*program) + " " + utf8_of(exe) + " in the prefix " +
                                          utf8_of(start.prefix) + "\n");
    make_prefix(start.program, start.prefix, start.log);
    return start;
}

}  // namespace

PrepareRecord prepare(const fs::path& install_root, const LaunchRequest& request) {
    const std::string host =
        request.realm_host.empty() ? std::string(settings::REALM_HOST) : request.realm_host;

    // Nothing a crashed or interrupted login left behind survives into this start.
    remove_session(install_root);

    settings::Settings loaded;
    settings::Settings* settings = request.settings;
    guards::SaveSettings save_settings = request.save;
    if (!settings) {
        loaded = settings::load();
        settings = &loaded;
        // Only what the guards change is written, over the file as it stands then.
        save_settings = [](const settings::Settings& s) {
            settings::update([&](settings::Settings& file) { file.ui_valve_owned = s.ui_valve_owned; });
        };
    }

    PrepareRecord record;
    // StaleCopyInUse leaves here: no realm list, CVar or session file is written for a start that
    // cannot happen.
    record.ui = guards::before_launch(install_root, *settings, save_settings);

    record.case_twins = case_twins(install_root);
    record.realmlists = set_realmlist(install_root, host);

    CvarChanges cvars{{"realmList", host}};
    record.account = !request.account.empty();
    if (record.account) cvars.emplace_back("accountName", request.account);

    record.autologin = record.account && !request.password.empty();
    if (record.autologin) write_session_lua(install_root, request.account, request.password);
    try {
        record.cvars_skipped = set_cvars(install_root, cvars).skipped;
    } catch (...) {
        // The client will not start, so nothing is to read the credentials: they come off now.
        if (record.autologin) clear_session_lua(install_root);
        throw;
    }
    return record;
}

Launched launch(const fs::path& install_root, const LaunchRequest& request, ExitWaits& exit_waits,
                const StripTiming& timing) {
    const fs::path exe = settings::game_exe(install_root);
    std::error_code ec;
    if (!fs::is_regular_file(exe, ec))
        throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), utf8_of(exe));

    std::optional<WineStart> wine;
    if (platform::needs_wine(exe))
        wine = _wine_start(install_root, exe, request.settings ? *request.settings : settings::load());

    PrepareRecord prepared = prepare(install_root, request);
    std::optional<platform::Process> process;
    try {
        if (wine)
            process.emplace(start_in_wine(wine->program, exe, install_root, wine->prefix, wine->log));
        else
            process.emplace(platform::start_detached(exe, install_root));
    } catch (...) {
        if (prepared.autologin) clear_session_lua(install_root);
        throw;
    }
    if (prepared.autologin) _start_strip(install_root, *process, exit_waits, timing);
    return {std::move(*process), std::move(prepared), wine ? wine->log : fs::path()};
}

}  // namespace vtl::core::launch
