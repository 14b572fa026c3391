// Linux shortcuts: desktop entries (freedesktop.org's ".desktop" launchers), written atomically and
// marked executable, as desktop shells trust only executable launchers on the desktop. The desktop folder
// is the one the user's XDG user-dirs settings name.
#include "platform/shortcut.h"

#include <array>
#include <chrono>
#include <system_error>

#include "base/text.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/run.h"

namespace vtl::platform {
namespace {

namespace fs = std::filesystem;

// A string value of a desktop entry: backslash and the control characters the format names are
// escaped, and a leading blank is kept as "\s".
std::string _value(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case ' ':
                out += i == 0 ? "\\s" : " ";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Field codes begin with "%", so a literal one is doubled.
std::string _percent(std::string_view text) {
    std::string out;
    for (const char c : text) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}

// One Exec argument in double quotes, inside which '"', '`', '$' and '\' take a backslash.
std::string _quoted(std::string_view arg) {
    std::string out = "\"";
    for (const char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
    }
    return out + '"';
}

std::string _entry(const fs::path& file, const ShortcutFields& fields) {
    std::string exec = _quoted(utf8_of(fields.target));
    if (!fields.args.empty()) exec += ' ' + fields.args;
    std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
    text += "Name=" + _value(utf8_of(file.stem())) + '\n';
    if (!fields.description.empty()) text += "Comment=" + _value(fields.description) + '\n';
    text += "Exec=" + _value(_percent(exec)) + '\n';
    if (!fields.workdir.empty()) text += "Path=" + _value(utf8_of(fields.workdir)) + '\n';
    if (!fields.icon.empty()) text += "Icon=" + _value(utf8_of(fields.icon)) + '\n';
    text += "Terminal=false\n";
    return text;
}

// xdg-user-dir where the system keeps programs; absent when it is not installed.
std::optional<fs::path> _xdg_user_dir() {
    const auto search = non_empty_environment("PATH");
    std::string_view rest =
        search ? std::string_view(*search) : std::string_view("/usr/local/bin:/usr/bin:/bin");
    while (true) {
        const std::size_t cut = rest.find(':');
        const std::string_view dir = rest.substr(0, cut);
        if (!dir.empty() && dir.front() == '/') {
            const fs::path candidate = fs::path(dir) / "xdg-user-dir";
            std::error_code ec;
            if (fs::is_regular_file(candidate, ec)) return candidate;
        }
        if (cut == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(cut + 1);
    }
}

}  // namespace

std::string_view shortcut_suffix() noexcept { return ".desktop"; }

void write_shortcut(const fs::path& file, const ShortcutFields& fields) {
    write_atomic(file, _entry(file, fields), ".tmp");
    fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

fs::path programs_menu_dir() {
    if (const auto data = non_empty_environment("XDG_DATA_HOME"); data && data->front() == '/')
        return fs::path(*data) / "applications";
    try {
        return home_dir() / ".local" / "share" / "applications";
    } catch (const std::system_error&) {
        return {};
    }
}

void prepare_programs_menu_dir(const fs::path& folder) noexcept {
    if (folder.empty()) return;
    std::error_code ec;
    fs::create_directories(folder, ec);  // What cannot be made shows as a folder not found.
}

std::optional<fs::path> configured_desktop_dir() noexcept {
    try {
        const auto tool = _xdg_user_dir();
        if (!tool) return std::nullopt;
        const RunResult result = run_captured(*tool, {"DESKTOP"}, std::chrono::seconds(10));
        std::string answer = result.out;
        while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
        if (result.exit_code != 0 || answer.empty() || answer.front() != '/') return std::nullopt;
        const fs::path desktop = path_from_utf8(answer);
        // The tool answers the home folder when no desktop is set, and a desktop set to the home folder
        // means "none" to the user-dirs settings as well.
        std::error_code ec;
        if (fs::equivalent(desktop, home_dir(), ec)) return std::nullopt;
        return desktop;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace vtl::platform
