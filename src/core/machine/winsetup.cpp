#include "core/machine/winsetup.h"

#include <system_error>

#include "base/text.h"
#include "core/machine/winpath.h"
#include "core/settings/config.h"
#include "platform/admin.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace vtl::core::machine {
namespace {

namespace fs = std::filesystem;

// Creates the probe, writes "x", closes and deletes it. A probe left by an earlier run is ours to
// remove first; the new one is made exclusively so that a planted link is never written through. A
// probe whose byte found no room is removed again.
WriteAccess _probe(const fs::path& folder) {
    const fs::path probe = folder / std::string(PROBE_FILE);
    std::error_code ec;
    if (fs::symlink_status(probe, ec).type() != fs::file_type::not_found) {
        fs::remove(probe, ec);
        if (ec) return WriteAccess::Denied;
    }
    try {
        platform::create_new_file(probe, "x");
    } catch (const std::system_error& e) {
        if (e.code() != std::errc::file_exists) fs::remove(probe, ec);
        return platform::is_disk_full(e.code()) ? WriteAccess::Full : WriteAccess::Denied;
    }
    return fs::remove(probe, ec) && !ec ? WriteAccess::Writable : WriteAccess::Denied;
}

}  // namespace

fs::path program_files() {
    if (auto path = platform::non_empty_environment("ProgramW6432")) return *path;
    if (auto path = platform::non_empty_environment("ProgramFiles")) return *path;
    return platform::default_program_files();
}

bool is_admin() { return platform::is_admin(); }

WriteAccess write_access(const fs::path& path) {
    if (path.empty()) return WriteAccess::Denied;
    std::error_code ec;
    fs::path candidate = fs::absolute(path, ec);
    if (ec) return WriteAccess::Denied;
    // A folder that does not exist yet is judged by its nearest existing ancestor.
    while (!fs::is_directory(candidate, ec)) {
        fs::path parent = candidate.parent_path();
        if (parent == candidate) return WriteAccess::Denied;  // A root that does not exist: a missing drive.
        candidate = std::move(parent);
    }
    return _probe(candidate);
}

bool writable(const fs::path& path) { return write_access(path) == WriteAccess::Writable; }

fs::path install_root(bool prefer_program_files) {
    if (prefer_program_files && (is_admin() || writable(program_files())))
        return program_files() / std::string(settings::APP);
    const auto base = platform::local_app_data();
    return (base ? *base : platform::home_dir()) / std::string(settings::APP);
}

fs::path launcher_dir_of(const fs::path& executable) {
    // File names compare without letter case on Windows, where the launcher is "Vantorel.exe".
    if (!same_windows_path(utf8_of(executable.stem()), settings::APP)) return {};
    std::error_code ec;
    const fs::path absolute = fs::absolute(executable, ec);
    return ec ? fs::path() : absolute.parent_path();
}

fs::path app_dir() {
    const auto exe = platform::executable_path();
    return exe ? launcher_dir_of(*exe) : fs::path();
}

bool installed_by_setup() {
    const fs::path dir = app_dir();
    std::error_code ec;
    return !dir.empty() && fs::is_regular_file(dir / std::string(SETUP_MARKER), ec);
}

fs::path default_install_root() {
    if (installed_by_setup() && writable(app_dir())) return app_dir();
    return program_files() / std::string(settings::APP);
}

}  // namespace vtl::core::machine
