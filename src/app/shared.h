// The state the bridge's threads share: the options, the window, the settings record, the published
// documents and the job slot. Inside, the settings record has its own lock (never held across a call
// into another module), the published documents have theirs, the job slot its own, and one launch lock
// keeps Play's launch and the valve switch from overlapping. Threads that may outlive a call own this
// state through a std::shared_ptr.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/api.h"
#include "app/jobs.h"
#include "base/errors.h"
#include "base/json.h"
#include "core/delivery/manifest.h"
#include "core/launch/exit_waits.h"
#include "core/settings/config.h"
#include "platform/env.h"
#include "platform/http.h"

namespace vtl::app {

/// A refusal of the bridge's own steps, worded for the player: one of our kinds, so the job shows its
/// sentence as it stands, with no kind in front.
class RuntimeFailure final : public Error {
public:
    using Error::Error;
    std::string_view kind() const noexcept override { return "RuntimeError"; }
};

struct Api::Shared {
    explicit Shared(ApiOptions o)
        : options(std::move(o)),
          exit_waits(options.exit_waits ? options.exit_waits : std::make_shared<core::launch::ExitWaits>()) {}

    const ApiOptions options;
    const std::shared_ptr<core::launch::ExitWaits> exit_waits;

    mutable std::mutex window_mutex;  // guards window
    std::shared_ptr<Window> window;

    mutable std::mutex settings_mutex;  // guards settings
    std::mutex save_mutex;              // orders each change of the settings with its save
    core::settings::Settings settings;

    /// What an update to one published version would download.
    struct UpdateSize {
        std::string version;
        std::uint64_t bytes = 0;
    };

    mutable std::mutex documents_mutex;  // guards the five members below
    std::shared_ptr<const core::delivery::Manifest> manifest;
    std::string manifest_error;
    std::optional<Value> launcher_feed;
    std::string launcher_error;
    std::optional<UpdateSize> update_size;

    const std::shared_ptr<Jobs> jobs = std::make_shared<Jobs>();

    std::mutex launch_mutex;  // one launch or valve run at a time

    // ---- helpers used by the operations and the job functions

    std::shared_ptr<Window> the_window() const {
        std::scoped_lock lock(window_mutex);
        return window;
    }

    core::settings::Settings settings_copy() const {
        std::scoped_lock lock(settings_mutex);
        return settings;
    }

    /// Applies `change` to the settings record and saves it; changes are saved in the order made.
    void change_settings(const std::function<void(core::settings::Settings&)>& change) {
        std::scoped_lock order(save_mutex);
        // Made to the file as it stands now, so that what another launcher saved meanwhile is kept; the
        // record becomes what was written.
        core::settings::Settings written = core::settings::update(change);
        std::scoped_lock lock(settings_mutex);
        settings = std::move(written);
    }

    std::string install_root_text() const {
        std::scoped_lock lock(settings_mutex);
        return core::settings::setting_text(settings.install_root);
    }

    std::shared_ptr<const core::delivery::Manifest> manifest_copy() const {
        std::scoped_lock lock(documents_mutex);
        return manifest;
    }

    void update_job(const std::function<void(JobRecord&)>& change) { jobs->update(change); }

    std::filesystem::path self_exe() const {
        if (!options.self_exe.empty()) return options.self_exe;
        return platform::executable_path().value_or(std::filesystem::path());
    }

    std::filesystem::path resource_dir() const {
        return options.resource_dir.empty() ? core::settings::resource_dir() : options.resource_dir;
    }

    void refresh_manifest();
    void check_launcher();
    Value launcher_status() const;
    bool game_behind() const;
};

}  // namespace vtl::app
