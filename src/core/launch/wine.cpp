// The client through Wine on Linux: the Wine program, the launcher's own prefixes and the start logs.
#include "core/launch/wine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <system_error>
#include <vector>

#include "base/errors.h"
#include "base/text.h"
#include "core/settings/config.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/run.h"
#include "platform/sha256.h"
#include "platform/tree.h"

namespace vtl::core::launch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view LOG_PREFIX = "client-";
constexpr std::string_view LOG_SUFFIX = ".log";

bool _executable_file(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    constexpr fs::perms any_exec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    return !ec && fs::is_regular_file(status) && (status.permissions() & any_exec) != fs::perms::none;
}

std::optional<fs::path> _on_path(const std::string& name) {
    const std::string path = platform::environment("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find(':', start), path.size());
        if (end > start) {
            fs::path candidate = path_from_utf8(path.substr(start, end - start)) / name;
            if (_executable_file(candidate)) return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

// Variables every Wine run of ours gets: the prefix, and no offer to download Mono or Gecko, whose
// dialogs would hold the first start up and which the game does not use.
platform::StartOptions _in_prefix(const fs::path& prefix, const fs::path& log) {
    return {{{"WINEPREFIX", prefix.string()}, {"WINEDLLOVERRIDES", "mscoree,mshtml="}}, log};
}

std::string _stamp() {
    const std::tm local = platform::local_time(std::time(nullptr));
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

// The start logs in the folder, oldest first (their names begin with the time of their start).
std::vector<fs::path> _logs(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = utf8_of(it->path().filename());
        if (name.starts_with(LOG_PREFIX) && name.ends_with(LOG_SUFFIX)) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());  // Byte order: "{stamp}.log" before "{stamp}_2.log".
    std::vector<fs::path> logs;
    for (const std::string& name : names) logs.push_back(dir / path_from_utf8(name));
    return logs;
}

}  // namespace

std::optional<fs::path> find_wine(std::string_view chosen) {
    std::string name(chosen);
    if (name.empty()) name = platform::non_empty_environment("WINE").value_or("wine");
    const fs::path path = path_from_utf8(name);
    if (!path.has_parent_path()) return _on_path(name);
    if (_executable_file(path)) return path;
    return std::nullopt;
}

std::string wine_version(const fs::path& wine) {
    try {
        const platform::RunResult run = platform::run_captured(wine, {"--version"}, 10s);
        if (run.exit_code != 0) return {};
        return std::string(trim_white_space(run.out.substr(0, run.out.find('\n'))));
    } catch (const std::exception&) {
        return {};
    }
}

fs::path prefixes_dir() { return settings::data_dir() / "wine"; }

fs::path own_prefix(const fs::path& install_root) {
    std::error_code ec;
    fs::path absolute = fs::absolute(install_root, ec);
    if (ec) absolute = install_root;
    const std::string id =
        platform::to_hex(platform::sha256_digest(generic_utf8_of(absolute.lexically_normal())));
    return prefixes_dir() / id.substr(0, 16);
}

fs::path game_prefix(const fs::path& install_root, std::string_view chosen) {
    return chosen.empty() ? own_prefix(install_root) : path_from_utf8(chosen);
}

bool prefix_ready(const fs::path& prefix) {
    std::error_code ec;
    return fs::is_regular_file(prefix / "system.reg", ec);
}

fs::path logs_dir() { return settings::data_dir() / "logs"; }

fs::path start_log() {
    const fs::path dir = logs_dir();
    fs::create_directories(dir);
    // A second start within the same second gets "_02", and so on: it sorts after the ones before it.
    const std::string base = std::string(LOG_PREFIX) + _stamp();
    std::vector<fs::path> logs = _logs(dir);
    int last = 0;
    for (const fs::path& earlier : logs) {
        const std::string name = utf8_of(earlier.filename());
        if (!name.starts_with(base)) continue;
        const std::string rest = name.substr(base.size(), name.size() - base.size() - LOG_SUFFIX.size());
        last = std::max(last, rest.empty() ? 1 : std::atoi(rest.c_str() + 1));
    }
    char suffix[16] = "";
    if (last > 0) std::snprintf(suffix, sizeof suffix, "_%02d", last + 1);
    const fs::path log = dir / path_from_utf8(base + suffix + std::string(LOG_SUFFIX));
    platform::write_atomic(log, "");
    logs = _logs(dir);
    for (std::size_t i = 0; i + LOGS_KEPT < logs.size(); ++i) {
        std::error_code ec;
        fs::remove(logs[i], ec);  // One that cannot go now goes at a later start.
    }
    return log;
}

void make_prefix(const fs::path& wine, const fs::path& prefix, const fs::path& log) {
    if (prefix_ready(prefix)) return;
    fs::create_directories(prefix);
    int exit_code = -1;
    try {
        exit_code =
            platform::start_detached(wine, {"wineboot", "--init"}, prefix, _in_prefix(prefix, log)).wait();
    } catch (const std::system_error&) {
    }
    if (exit_code != 0 || !prefix_ready(prefix))
        throw WineError("Wine could not prepare its folder for the game (" + utf8_of(prefix) +
                        "); what it said is in the logs folder " + utf8_of(logs_dir()) +
                        ". Check that Wine works, then press Play again.");
}

platform::Process start_in_wine(const fs::path& wine, const fs::path& exe, const fs::path& install_root,
                                const fs::path& prefix, const fs::path& log) {
    platform::StartOptions options = _in_prefix(prefix, log);
    options.environment.pop_back();  // The game may use Mono or Gecko once the player installed them.
    return platform::start_detached(wine, {exe.string()}, install_root, options);
}

void open_wine_config(const fs::path& wine, const fs::path& prefix) {
    fs::create_directories(logs_dir());
    const fs::path log = logs_dir() / "winecfg.log";
    make_prefix(wine, prefix, log);
    platform::start_detached(wine, {"winecfg"}, prefix, _in_prefix(prefix, log));
}

bool remove_own_prefixes() noexcept {
    try {
        // A prefix links to the home folder and to "/" (dosdevices); remove_tree removes links as links.
        return platform::remove_tree(prefixes_dir());
    } catch (...) {
        return false;
    }
}

}  // namespace vtl::core::launch
