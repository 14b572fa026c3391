/*
 * Runs the checks that precede a game start and gathers their results in one report. Discovery
 * comes first, since both the purge and the valve work from its map of shipped addons. The valve
 * comes last, and its ownership record goes back into the settings.
 */
#include "core/guards/guard.h"

#include <optional>
#include <system_error>
#include <utility>

namespace vtl::core::guards {

GuardReport before_launch(const std::filesystem::path& install_root, settings::Settings& settings,
                          const SaveSettings& save_settings) {
    Discovery discovery = shipped_addons(install_root);
    GuardReport report;
    for (const auto& [key, spelling] : discovery.shipped) report.shipped.push_back(spelling);
    report.errors = discovery.errors;
    report.purge = purge(install_root, discovery.shipped);  // StaleCopyInUse: the game must not start.

    const bool on = truthy(settings.ui_valve);
    // The record enters the settings in memory before saving, so it stays there even if
    // save_settings throws or is empty.
    const SaveOwnership save = [&settings, &save_settings](const Ownership& record) {
        settings.ui_valve_owned = to_value(record);
        if (save_settings) save_settings(settings);
    };
    // After a discovery error the valve runs its own, reports it and keeps the lines it cannot see.
    std::optional<ShippedMap> map;
    // No value means the shipped set is unknown, unlike an empty map, which says nothing is
    // shipped. The move must follow the purge, which still reads the map.
    if (discovery.errors.empty()) map = std::move(discovery.shipped);
    try {
        // A copy, because save overwrites ui_valve_owned while reconcile may still be reading the
        // old record.
        const Value stored = settings.ui_valve_owned;
        report.valve = reconcile(install_root, on, stored, save, map).second;
    } catch (const std::system_error& e) {
        // A failed save costs only the valve's results; the shipped list and purge results stay in
        // the report.
        report.valve = ValveReport{};
        report.valve.on = on;
        report.valve.errors.push_back("the launcher settings could not be saved (" + fs_failure(e) +
                                      "); the valve will try again next launch");
    }
    return report;
}

}  // namespace vtl::core::guards
