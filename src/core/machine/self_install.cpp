#include "core/machine/self_install.h"

#include <exception>
#include <system_error>

#include "base/errors.h"
#include "base/text.h"
#include "core/machine/winpath.h"
#include "core/machine/winsetup.h"
#include "core/settings/config.h"
#include "platform/fs.h"
#include "platform/shortcut.h"

namespace vtl::core::machine {

namespace fs = std::filesystem;

namespace {

/// Appends "{what}: {failure}" to the outcome's text and marks it failed.
void _failed(Outcome& outcome, std::string_view what, const std::exception& e) {
    outcome.ok = false;
    if (!outcome.text.empty()) outcome.text += '\n';
    outcome.text.append(what).append(": ").append(describe(e));
}

/// True when the launcher's setup program installed `exe`: its marker lies beside it.
bool _installed_by_setup(const fs::path& exe) {
    const fs::path dir = launcher_dir_of(exe);
    std::error_code ec;
    return !dir.empty() && fs::is_regular_file(dir / std::string(SETUP_MARKER), ec);
}

/// The icon of the shortcuts and the uninstall entry: the launcher's icon file copied beside its copy in
/// the game folder, where it outlives the folder the launcher was first run from (a desktop entry names
/// an image file), else the launcher's copy itself, whose own icon resource Windows shows. The page and
/// the brand art stay inside the program and are not copied.
fs::path _icon(const fs::path& resources, const fs::path& root, const fs::path& exe, Outcome& outcome) {
    const fs::path relative = fs::path("brand") / "vantorel.ico";
    const fs::path from = resources / relative;
    const fs::path to = root / relative;
    std::error_code ec;
    if (resources.empty() || !fs::is_regular_file(from, ec)) return exe;
    if (fs::equivalent(resources, root, ec)) return to;
    try {
        fs::create_directories(to.parent_path());
        platform::write_atomic(to, platform::read_file(from), ".tmp");
        return to;
    } catch (const std::system_error& e) {
        _failed(outcome, "The launcher's icon could not be copied", e);
        return exe;
    }
}

/// Puts the launcher into the game folder as Vantorel.exe and answers the copy's path (the running
/// executable itself when it already is that file, or when the copy fails).
fs::path _install_self(const SelfInstall& request, Outcome& outcome) {
    std::error_code ec;
    const fs::path source = fs::absolute(request.self_exe, ec);
    const fs::path target = request.root / (std::string(settings::APP) + ".exe");
    if (ec || source.empty()) return target;
    if (same_windows_path(utf8_of(source), utf8_of(target)) || fs::equivalent(source, target, ec))
        return target;
    fs::path part = target;
    part += ".tmp";
    try {
        fs::remove(part);  // A leftover of a run that stopped; copy_file over it fails on Windows.
        fs::copy_file(source, part);
        fs::last_write_time(part, fs::last_write_time(source));
        platform::replace_file(part, target);
        return target;
    } catch (const std::system_error& e) {
        _failed(outcome, "The launcher could not be copied into the game folder", e);
        fs::remove(part, ec);
        return source;
    }
}

}  // namespace

Outcome settle_launcher(const SelfInstall& request) noexcept {
    Outcome outcome{true, {}};
    try {
        if (_installed_by_setup(request.self_exe)) return outcome;
        const fs::path exe = _install_self(request, outcome);
        const fs::path icon = _icon(request.resource_dir, request.root, exe, outcome);
        std::error_code ec;
        try {
            register_uninstall(request.root, exe, icon, request.version, request.size_kb);
        } catch (const std::system_error& e) {
            _failed(outcome, "The uninstall entry could not be written", e);
        }
        const ShortcutOptions shortcut{icon, "", {}, std::string(settings::PUBLISHER) + " launcher"};
        const fs::path& start_menu = request.folders.start_menu;
        platform::prepare_programs_menu_dir(start_menu);
        if (!start_menu.empty() && fs::is_directory(start_menu, ec))
            make_shortcut(shortcut_path(start_menu), exe, shortcut);
        const fs::path& desktop = request.folders.desktop;
        if (request.desktop_shortcut && !desktop.empty() && fs::is_directory(desktop, ec))
            make_shortcut(shortcut_path(desktop), exe, shortcut);
    } catch (const std::exception& e) {
        _failed(outcome, "The launcher could not be set up in the game folder", e);
    }
    return outcome;
}

}  // namespace vtl::core::machine
