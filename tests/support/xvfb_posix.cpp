#include "support/xvfb.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <unistd.h>

#include "base/json.h"
#include "platform/run.h"

namespace vtl::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        // An empty entry between two colons yields a relative path, so it means the current
        // directory, as in a POSIX shell.
        const fs::path candidate = fs::path(std::string(rest.substr(0, colon))) / name;
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return {};
}

std::optional<std::string> display_missing() {
    for (const char* program : {"Xvfb", "xwd", "xwininfo", "python3"})
        if (find_program(program).empty())
            return std::string(program) + " is not installed (scripts/setup.sh test installs it)";
    return std::nullopt;
}

Xvfb::Xvfb() {
    // Xvfb picks a free display number itself and writes it to its output (-displayfd), so tests that
    // run at the same time never race for one.
    const fs::path log = m_dir / "xvfb.log";
    auto server = std::make_unique<ChildProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                                 "-noreset"},
        log);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::string number;
    // Ends early when the server exits, so a failed start is reported at once instead of after 60
    // seconds.
    while (number.empty() && std::chrono::steady_clock::now() < deadline && server->running()) {
        std::this_thread::sleep_for(50ms);
        std::error_code ec;
        const std::string text = fs::exists(log, ec) ? read_file(log) : std::string();
        // Complete lines only; the number stands on a line of its own among the server's warnings.
        std::size_t start = 0;
        // A number still being written has no newline yet: the "9" of "99" is left for the next
        // turn, which reads the log again from the start.
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string line = text.substr(start, end - start);
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) number = line;
        }
    }
    if (number.empty()) throw std::runtime_error("Xvfb did not start: " + read_file(log));
    m_display = ":" + number;
    m_server = std::move(server);
    m_env = std::make_unique<ScopedEnv>("DISPLAY", m_display);
    m_wayland = std::make_unique<ScopedEnv>("WAYLAND_DISPLAY", std::nullopt);
}

// Members go in reverse order of declaration: the two environment settings first, then the server,
// and the folder with its log last.
Xvfb::~Xvfb() = default;

bool Xvfb::has_window(const std::string& title) const {
    // A window is in the tree from its creation, before it is mapped; keys sent then reach no window.
    // So a window counts once it is viewable.
    const auto tree =
        platform::run_captured("/usr/bin/env", {"xwininfo", "-root", "-tree", "-display", m_display}, 30s);
    const std::string titled = "\"" + title + "\": (";  // the title, not the class
    for (std::size_t at = tree.out.find(titled); at != std::string::npos;
         at = tree.out.find(titled, at + 1)) {
        // Each line reads `     0x1e00007 "title": ("name" "class")  ...`: the window's id comes first.
        const std::size_t line = tree.out.rfind('\n', at) + 1;  // npos + 1 is 0, the first line
        const std::size_t id = tree.out.find_first_not_of(' ', line);
        const std::string window = tree.out.substr(id, tree.out.find(' ', id) - id);
        const auto info =
            platform::run_captured("/usr/bin/env", {"xwininfo", "-id", window, "-display", m_display}, 30s);
        if (info.out.find("Map State: IsViewable") != std::string::npos) return true;
    }
    return false;
}

Xvfb::Shot Xvfb::screenshot(const fs::path& png, const std::string& rgb) const {
    const fs::path raw = png.string() + ".xwd";
    const auto grab = platform::run_captured(
        "/usr/bin/env", {"xwd", "-root", "-silent", "-display", m_display, "-out", raw.string()}, 60s);
    if (grab.exit_code != 0) throw std::runtime_error("xwd failed: " + grab.err);
    const auto convert = platform::run_captured(
        "/usr/bin/env", {"python3", VTL_SOURCE_DIR "/scripts/xwd2png.py", raw.string(), png.string(), rgb},
        60s);
    std::error_code ec;
    // Removed before the exit code is looked at, so a failed conversion leaves no raw dump either.
    fs::remove(raw, ec);
    if (convert.exit_code != 0) throw std::runtime_error("xwd2png failed: " + convert.err);
    const auto facts = vtl::parse_json(convert.out);
    if (!facts || !facts->find("share") || !facts->find("colours"))
        throw std::runtime_error("xwd2png said: " + convert.out);
    // JSON may hold a whole number as an integer: a share held as the integer 1 becomes 1.0. Any
    // other type counts as 0.
    const auto number = [](const vtl::Value& value) {
        if (const auto* d = std::get_if<double>(&value.data)) return *d;
        if (const auto* i = std::get_if<std::int64_t>(&value.data)) return static_cast<double>(*i);
        return 0.0;
    };
    Shot shot;
    shot.share = number(*facts->find("share"));
    shot.colours = static_cast<std::size_t>(number(*facts->find("colours")));
    return shot;
}

}  // namespace vtl::test
