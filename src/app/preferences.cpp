#include "app/preferences.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

#include "app/answers.h"
#include "app/texts.h"
#include "base/errors.h"
#include "base/text.h"
#include "core/guards/valve.h"
#include "core/launch/wine.h"
#include "core/machine/folder_lock.h"
#include "core/machine/ownership.h"
#include "core/machine/target.h"
#include "core/machine/winpath.h"
#include "core/settings/creds.h"
#include "platform/http.h"
#include "platform/proxy.h"

namespace vtl::app {

namespace fs = std::filesystem;
using vtl::Array;
using vtl::Object;
using vtl::Value;
using Shared = Api::Shared;

namespace {

// The Wine program and prefix come from the page as text: the program must be a full path of an
// executable file whose name begins with "wine", so that no other program can be named to run at Play;
// the prefix a full path. Empty text leaves the choice to the launcher.
std::optional<std::string> _wine_refusal(std::string_view key, const std::string& path) {
    if (path.empty()) return std::nullopt;
    const fs::path chosen = path_from_utf8(path);
    if (!chosen.is_absolute()) return std::string(key) + " takes a full path.";
    if (key == "wine" && (!utf8_of(chosen.filename()).starts_with("wine") || !core::launch::find_wine(path)))
        return path + " is not a Wine program. Choose the wine program itself (for example /usr/bin/wine).";
    return std::nullopt;
}

/// The value a page may store under a setting: the type the setting holds by default.
std::optional<std::string> _refusal(std::string_view key, const Value& value) {
    const core::settings::Settings defaults;
    const Value* model = core::settings::setting(defaults, key);
    if (std::holds_alternative<bool>(model->data))
        return std::holds_alternative<bool>(value.data)
                   ? std::nullopt
                   : std::optional<std::string>(std::string(key) + " takes true or false.");
    if (model->text()) {
        if (!value.text()) return std::string(key) + " takes text.";
        return std::nullopt;
    }
    if (model->array()) {
        const Array* items = value.array();
        if (!items ||
            !std::all_of(items->begin(), items->end(), [](const Value& v) { return v.text() != nullptr; }))
            return std::string(key) + " takes a list of names.";
        return std::nullopt;
    }
    if (key == "download_limit") {
        const auto* n = std::get_if<std::int64_t>(&value.data);
        if (!n || *n < 0)
            return std::string("download_limit takes a whole number of bytes per second (0 for no limit).");
        return std::nullopt;
    }
    if (std::holds_alternative<std::int64_t>(model->data)) {
        const auto* n = std::get_if<std::int64_t>(&value.data);
        if (!n || *n <= 0 || *n > 1024 * 1024) return std::string(key) + " takes a whole number above zero.";
        return std::nullopt;
    }
    return std::string(key) + " cannot be set from the page.";
}

}  // namespace

Value set_setting(const std::shared_ptr<Shared>& shared, std::string_view key, const Value& value) {
    const bool internal = std::find(core::settings::INTERNAL.begin(), core::settings::INTERNAL.end(), key) !=
                          core::settings::INTERNAL.end();
    const core::settings::Settings defaults;
    if (!core::settings::setting(defaults, key) || internal) return result(false, "unknown setting");
    if (key == "ui_valve") {
        if (!std::holds_alternative<bool>(value.data)) return result(false, "ui_valve takes true or false.");
        return set_ui_valve(shared, std::get<bool>(value.data));
    }
    if (auto refusal = _refusal(key, value)) return result(false, *refusal);
    Value stored = value;
    if (key == "install_root") {
        // A folder from the page is cleaned, and must be a full path, before anything uses it.
        const std::string path = core::machine::clean_path(*value.text());
        const bool full = shared->options.machine.drive_letters
                              ? core::machine::windows_drive(path).has_value()
                              : path_from_utf8(path).is_absolute();
        if (!path.empty() && !full) return result(false, "install_root takes a full path.");
        if (const auto refusal = core::machine::folder_refusal(path); refusal && !path.empty())
            return result(false, *refusal);
        stored = path;
    }
    if (key == "proxy") {
        try {
            stored = platform::proxy_address(*value.text(), platform::socks_proxy_supported());
        } catch (const std::invalid_argument& e) {
            return result(false, e.what());
        }
    }
    if (key == "wine" || key == "wine_prefix") {
        const std::string path = core::machine::clean_path(*value.text());
        if (auto refusal = _wine_refusal(key, path)) return result(false, *refusal);
        stored = path;
    }
    shared->change_settings([&](core::settings::Settings& s) { *core::settings::setting(s, key) = stored; });
    if (key == "remember" && !vtl::truthy(stored)) core::settings::creds::forget();
    if (key == "download_limit") shared->options.cdn.limit->set(core::settings::download_limit(stored));
    if (key == "proxy") shared->options.cdn.proxy->set(core::settings::proxy(stored));
    return result(true);
}

Value set_ui_valve(const std::shared_ptr<Shared>& shared, bool on) {
    Shared& s = *shared;
    s.change_settings([&](core::settings::Settings& settings) { settings.ui_valve = on; });
    const std::string root = s.install_root_text();
    if (on && !core::settings::installed(path_from_utf8(root)))
        return Object{{"ok", true}, {"on", true}, {"note", "It will apply when the game is installed."}};
    core::guards::ValveReport report;
    try {
        // The switch writes AddOns.txt files in WTF: not while another writer works in the folder.
        const auto folder = core::machine::lock_for_change(path_from_utf8(root));
        std::scoped_lock launch(s.launch_mutex);
        const Value stored = s.settings_copy().ui_valve_owned;
        const core::guards::SaveOwnership save = [shared](const core::guards::Ownership& record) {
            shared->change_settings([&](core::settings::Settings& mine) {
                mine.ui_valve_owned = core::guards::to_value(record);
            });
        };
        report = core::guards::reconcile(path_from_utf8(root), on, stored, save).second;
    } catch (const FolderBusy& e) {
        return Object{{"ok", false}, {"on", on}, {"error", e.what()}};
    } catch (const std::exception& e) {
        texts::trace("The UI switch failed", e);
        return Object{{"ok", false}, {"on", on}, {"error", texts::for_player("The UI switch failed", e)}};
    }
    return Object{{"ok", report.errors.empty()},
                  {"on", on},
                  {"note", texts::valve_note(report)},
                  {"error", texts::valve_failure(report)}};
}

Value forget_password(const std::shared_ptr<Shared>& shared) {
    core::settings::creds::forget();
    shared->change_settings([](core::settings::Settings& s) {
        s.remember = false;
        s.autologin = false;
    });
    return result(true);
}

}  // namespace vtl::app
