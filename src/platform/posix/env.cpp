// Linux environment and folders. LOCALAPPDATA is honoured when set so the same setup steers both
// systems; otherwise the XDG data folder stands in for Windows' local application data.
#include "platform/env.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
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
