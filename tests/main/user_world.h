// One user's world of temporary folders for tests that run the launcher program.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/machine/registration.h"
#include "core/settings/config.h"
#include "core/settings/creds.h"
#include "platform/registry.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/user_sandbox.h"

namespace vtl::test {

/// One user's machine: home, desktop, programs menu, per-user data, registry and temporary folder all
/// below one temporary folder, and no display, so that a question box prints its text and declines.
class UserWorld {
public:
    UserWorld()
        : m_tmp("TMPDIR", (m_dir / "tmp").string()),
          m_display("DISPLAY", std::nullopt),
          m_wayland("WAYLAND_DISPLAY", std::nullopt),
          m_after("VANTOREL_UNINSTALL_AFTER", std::nullopt),
          // A sanitized launcher: the window toolkit's own lifetime allocations are not reported.
          m_lsan("LSAN_OPTIONS",
                 "suppressions=" VTL_SOURCE_DIR "/tests/support/lsan_toolkit.supp:print_suppressions=0") {
        for (const char* folder : {"home/Desktop", "local", "config", "share/applications", "tmp"})
            std::filesystem::create_directories(m_dir / folder);
    }

    std::filesystem::path path(std::string_view relative) const { return m_dir / relative; }
    std::filesystem::path game() const { return m_dir / "Games" / "Vantorel"; }

    /// Everything an install leaves: the game folder (recorded in the settings when `record`), both
    /// shortcuts, the remembered password and the uninstall entry.
    void install(bool record = true) {
        write_file(game() / "Wow.exe", "client");
        write_file(game() / "Data" / "common.MPQ", "archive");
        core::settings::Settings values;
        if (record) values.install_root = game().string();
        values.account = "player";
        core::settings::save(values);
        write_file(core::machine::shortcut_path(core::machine::desktop_dir()), "[Desktop Entry]\n");
        write_file(core::machine::shortcut_path(core::machine::start_menu_dir()), "[Desktop Entry]\n");
        write_file(core::settings::creds::path(), "secret");
        core::machine::register_uninstall(game(), game() / "vantorel", game() / "vantorel.ico", "1.1.3", 10);
    }

    bool has_game() const { return std::filesystem::exists(game()); }
    bool has_shortcuts() const {
        return std::filesystem::exists(core::machine::shortcut_path(core::machine::desktop_dir())) &&
               std::filesystem::exists(core::machine::shortcut_path(core::machine::start_menu_dir()));
    }
    bool has_no_shortcut() const {
        return !std::filesystem::exists(core::machine::shortcut_path(core::machine::desktop_dir())) &&
               !std::filesystem::exists(core::machine::shortcut_path(core::machine::start_menu_dir()));
    }
    bool has_password() const { return std::filesystem::exists(core::settings::creds::path()); }
    bool has_data() const { return std::filesystem::exists(core::settings::data_dir()); }
    bool has_entry() const {
        return platform::read_user_string(core::machine::UNINSTALL_KEY, "DisplayName").has_value();
    }

private:
    UserSandbox m_dir;  // the data-folder variables point inside
    ScopedEnv m_tmp, m_display, m_wayland, m_after, m_lsan;
};

}  // namespace vtl::test
