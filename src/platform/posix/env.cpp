// Linux environment and folders. LOCALAPPDATA is honoured when set so the same setup steers both
// systems; otherwise the XDG data folder stands in for Windows' local application data.
#include "platform/env.h"

#include "platform/run.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace vtl::platform {
std::optional<std::string> environment(std::string_view name) {
    // getenv needs a terminating NUL, which a string_view does not promise, hence the temporary
    // copy.
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

// Folds "set but empty" into "not set", so the callers below need only one test.
std::optional<std::string> non_empty_environment(std::string_view name) {
    auto value = environment(name);
    if (value && value->empty()) return std::nullopt;
    return value;
}

// HOME wins when it is set and not empty; otherwise the password entry of the effective user
// decides.
std::filesystem::path home_dir() {
    if (auto home = non_empty_environment("HOME")) return *home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    const int code = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
    // getpwuid_r returns 0 with a null result when the user has no entry, so ENOENT stands in for
    // the missing error code.
    if (code != 0 || !found || !entry.pw_dir || !*entry.pw_dir)
        throw std::system_error(code ? code : ENOENT, std::generic_category(), "no home folder");
    return entry.pw_dir;
}

namespace {

// The program `name` in a folder of PATH; empty when none holds it.
std::filesystem::path _on_path(const std::string& name) {
    const std::string path = non_empty_environment("PATH").value_or("/usr/bin:/bin");
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find(':', start), path.size());
        const std::filesystem::path candidate = std::filesystem::path(path.substr(start, end - start)) / name;
        if (candidate.is_absolute() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

}  // namespace

std::filesystem::path documents_dir() {
    const std::filesystem::path home = home_dir();
    try {
        const std::filesystem::path helper = _on_path("xdg-user-dir");
        if (helper.empty()) return home / "Documents";
        // Without a configured folder the helper answers the home folder, which is not a documents folder.
        RunResult found = run_captured(helper, {"DOCUMENTS"}, std::chrono::seconds(10));
        while (!found.out.empty() && (found.out.back() == '\n' || found.out.back() == '\r'))
            found.out.pop_back();
        const std::filesystem::path named = std::filesystem::path(found.out).lexically_normal();
        const auto same = [](const std::filesystem::path& a, const std::filesystem::path& b) {
            return (a / "").lexically_normal() == (b / "").lexically_normal();
        };
        if (found.exit_code == 0 && named.is_absolute() && !same(named, home)) return named;
    } catch (const std::system_error&) {
        // The helper could not run: the usual folder.
    }
    return home / "Documents";
}

std::optional<std::filesystem::path> local_app_data() {
    if (auto local = non_empty_environment("LOCALAPPDATA")) return std::filesystem::path(*local);
    // front() is defined because an empty value never gets here. A relative path such as "data" is
    // passed over, which leaves nullopt.
    if (auto xdg = non_empty_environment("XDG_DATA_HOME"); xdg && xdg->front() == '/')
        return std::filesystem::path(*xdg);
    return std::nullopt;
}

std::filesystem::path default_program_files() { return "/opt"; }

std::optional<std::filesystem::path> executable_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || path.empty()) return std::nullopt;
    return path;
}

void set_environment(std::string_view name, std::string_view value) {
    // The last argument, 1, replaces a value that is already set.
    if (::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) != 0)
        throw std::system_error(errno, std::generic_category(), "setenv " + std::string(name));
}

}  // namespace vtl::platform
