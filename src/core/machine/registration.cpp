/*
 * Writes shortcut files, per-user registry values and folder rights through the platform layer,
 * keeping no state of its own between calls. A ShortcutFolders value goes into shortcuts() and
 * remove_shortcuts(), which both name the file through shortcut_path(), so the one deletes what
 * the other made. shortcuts() hands each existing folder to make_shortcut() and turns the Outcome
 * into a ShortcutReport. register_uninstall() and remember() let registry errors out to the
 * caller, while their counterparts unregister_uninstall() and recall() turn them into false or an
 * absent value. grant_users_write() runs the tool with grant_args() and shortens what it printed
 * with grant_text().
 */
#include "core/machine/registration.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <system_error>

#include "base/text.h"
#include "base/utf8.h"
#include "core/settings/config.h"
#include "platform/acl.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/run.h"
#include "platform/shortcut.h"

namespace vtl::core::machine {
namespace {

namespace fs = std::filesystem;

// A grant walks every file already in the folder (a whole game client), so it may take minutes.
constexpr std::chrono::seconds GRANT_TIMEOUT{300};

constexpr std::string_view FOLDER_NOT_FOUND = "folder not found";

constexpr std::string_view NOTHING_TO_GRANT =
    "Folder rights were left as they are: on this system the folder's owner, group and mode decide who "
    "may write in it.";

// "{exe}" --uninstall, the command that starts the launcher's uninstall mode.
std::string _uninstall_command(const fs::path& exe) {
    // The quotes keep a path with spaces in one piece when the command line is split, so
    // --uninstall still arrives as an argument of its own.
    std::string command = "\"";
    command += utf8_of(exe);
    command += "\" --uninstall";
    return command;
}

}  // namespace

fs::path start_menu_dir() { return platform::programs_menu_dir(); }

fs::path desktop_dir() {
    std::error_code ec;
    // The error_code overload makes a configured folder that cannot be examined count as missing,
    // and the search goes on to the home folder instead of throwing.
    if (const auto configured = platform::configured_desktop_dir();
        configured && fs::is_directory(*configured, ec))
        return *configured;
    try {
        fs::path home = platform::home_dir() / "Desktop";
        if (fs::is_directory(home, ec)) return home;
    } catch (const std::system_error&) {
        // No home folder: no desktop either.
    }
    return {};
}

ShortcutFolders shortcut_folders() noexcept {
    ShortcutFolders folders;
    // Each folder is assigned as soon as it is known, so a failure while looking for the desktop
    // still returns the Start Menu folder already found.
    try {
        folders.start_menu = start_menu_dir();
        folders.desktop = desktop_dir();
    } catch (...) {  // A folder that cannot be named is none.
    }
    return folders;
}

fs::path shortcut_path(const fs::path& folder) {
    return folder / (std::string(settings::APP) + std::string(platform::shortcut_suffix()));
}

Outcome make_shortcut(const fs::path& path, const fs::path& target, const ShortcutOptions& options) noexcept {
    std::string error;
    try {
        platform::ShortcutFields fields;
        fields.target = target;
        fields.args = options.args;
        // A program started from the shortcut gets this as its current folder, so it falls back to
        // the target's own folder rather than being left empty.
        fields.workdir = options.workdir.empty() ? target.parent_path() : options.workdir;
        fields.description = options.description;
        fields.icon = options.icon;
        platform::write_shortcut(path, fields);
    } catch (const std::exception& e) {
        error = std::string(trim_white_space(e.what()));
    } catch (...) {
        error = "the shortcut could not be made";
    }
    // Success is judged by the file, not by the absence of an error. When the write fails but an
    // earlier shortcut still lies there, the answer is ok with a non-empty text, so callers must
    // read the two separately.
    std::error_code ec;
    const bool exists = fs::is_regular_file(path, ec);
    return {exists, std::move(error)};
}

std::vector<ShortcutReport> shortcuts(const fs::path& root, const fs::path& exe, const fs::path& icon,
                                      const ShortcutFolders& folders) noexcept {
    std::vector<ShortcutReport> reports;
    // Must come before the is_directory() check in the loop, or a programs folder that has yet to
    // be made would be reported as not found.
    platform::prepare_programs_menu_dir(folders.start_menu);
    const std::pair<std::string_view, fs::path> places[] = {{"Start Menu", folders.start_menu},
                                                            {"Desktop", folders.desktop}};
    for (const auto& [label, folder] : places) {
        // The report starts out as the failure; only an existing folder overwrites its path,
        // result and error, so both places yield an entry in either case.
        ShortcutReport report{std::string(label), {}, false, std::string(FOLDER_NOT_FOUND)};
        std::error_code ec;
        if (!folder.empty() && fs::is_directory(folder, ec)) {
            report.path = shortcut_path(folder);
            ShortcutOptions options;
            options.icon = icon;
            options.workdir = root;
            options.description = PLAY_DESCRIPTION;
            const Outcome made = make_shortcut(report.path, exe, options);
            report.ok = made.ok;
            report.error = made.text;
        }
        reports.push_back(std::move(report));
    }
    return reports;
}

void remove_shortcuts(const ShortcutFolders& folders) noexcept {
    for (const fs::path& folder : {folders.desktop, folders.start_menu}) {
        if (folder.empty()) continue;
        const fs::path file = shortcut_path(folder);
        std::error_code ec;
        if (fs::is_regular_file(file, ec)) fs::remove(file, ec);  // What cannot be deleted stays.
    }
}

std::string register_uninstall(const fs::path& root, const fs::path& exe, const fs::path& icon,
                               std::string_view version, std::uint64_t size_kb) {
    using platform::write_user_dword;
    using platform::write_user_string;
    // Built once, because the quiet variant below is the same command with --quiet added.
    const std::string uninstall = _uninstall_command(exe);
    // The order of the writes is the order in which the values appear in the key.
    write_user_string(UNINSTALL_KEY, "DisplayName",
                      std::string(settings::APP) + " (" + std::string(settings::PUBLISHER) + ")");
    write_user_string(UNINSTALL_KEY, "DisplayVersion", version);
    write_user_string(UNINSTALL_KEY, "Publisher", settings::PUBLISHER);
    write_user_string(UNINSTALL_KEY, "DisplayIcon", utf8_of(icon));
    write_user_string(UNINSTALL_KEY, "InstallLocation", utf8_of(root));
    write_user_string(UNINSTALL_KEY, "UninstallString", uninstall);
    write_user_string(UNINSTALL_KEY, "QuietUninstallString", uninstall + " --quiet");
    write_user_string(UNINSTALL_KEY, "URLInfoAbout", settings::SITE);
    // The cap is applied in 64 bits before the narrowing cast. A size of 4294967296 KB would
    // otherwise wrap to 0; it is stored as 4294967295.
    write_user_dword(UNINSTALL_KEY, "EstimatedSize",
                     static_cast<std::uint32_t>(
                         std::min<std::uint64_t>(size_kb, std::numeric_limits<std::uint32_t>::max())));
    // These two flags tell Windows to offer no Change or Repair for the entry, which leaves
    // uninstalling.
    write_user_dword(UNINSTALL_KEY, "NoModify", 1);
    write_user_dword(UNINSTALL_KEY, "NoRepair", 1);
    return std::string(UNINSTALL_KEY);
}

bool unregister_uninstall() noexcept {
    try {
        // Removes the key as a whole, so a value added to register_uninstall() needs no matching
        // line here.
        return platform::delete_user_key(UNINSTALL_KEY);
    } catch (...) {
        return false;
    }
}

void remember(std::string_view name, std::string_view value) {
    platform::write_user_string(SETTINGS_KEY, name, value);
}

std::optional<std::string> recall(std::string_view name) noexcept {
    try {
        return platform::read_user_string(SETTINGS_KEY, name);
    } catch (...) {
        return std::nullopt;
    }
}

Outcome grant_users_write(const fs::path& path) noexcept {
    try {
        const auto tool = platform::access_list_tool();
        // Having no tool counts as success, so a non-empty text alone does not mean that the grant
        // failed.
        if (!tool) return {true, std::string(NOTHING_TO_GRANT)};
        const platform::RunResult result =
            platform::run_captured(*tool, detail::grant_args(path), GRANT_TIMEOUT);
        return {result.exit_code == 0, detail::grant_text(result.out, result.err)};
    } catch (const std::exception& e) {
        // Building the text allocates memory and may itself throw; an exception leaving this
        // noexcept function would end the program, so the last resort is an empty text.
        try {
            return {false, detail::grant_text("", e.what())};
        } catch (...) {
            return {false, {}};
        }
    } catch (...) {
        return {false, "the folder rights could not be changed"};
    }
}

namespace detail {

std::vector<std::string> grant_args(const fs::path& path) {
    // Modify for the Users group on the folder itself, inherited by files (OI) and sub-folders (CI) made
    // in it from now on, going on past what it cannot change (/C), without success messages (/Q). Never
    // /T: whatever is already in the folder keeps the rights its owner gave it.
    return {utf8_of(path), "/grant", std::string(USERS_GROUP) + ":(OI)(CI)M", "/C", "/Q"};
}

std::string grant_text(std::string_view out, std::string_view err) {
    const std::string_view trimmed_err = trim_white_space(err);
    // Console tools print in the console's code page; what is not UTF-8 shows as U+FFFD.
    const std::string text = utf8_replacing(trimmed_err.empty() ? trim_white_space(out) : trimmed_err);
    // `end` counts bytes while `count` counts code points. For 300 two-byte characters the loop
    // stops at count 200 with end at 400, between two characters.
    std::size_t end = 0;
    for (std::size_t count = 0; end < text.size() && count < GRANT_TEXT_LIMIT; ++count) {
        const auto point = decode_utf8(std::string_view(text).substr(end));
        // A byte that does not decode still advances by one, so the loop always moves forward.
        end += point ? point->length : 1;
    }
    return text.substr(0, end);
}

}  // namespace detail

}  // namespace vtl::core::machine
