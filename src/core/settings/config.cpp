#include "core/settings/config.h"

#include <cstdio>
#include <mutex>
#include <random>
#include <stdexcept>
#include <system_error>

#include "base/utf8.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/http.h"
#include "platform/lock.h"
#include "platform/names.h"
#include "platform/proxy.h"

namespace vtl::core::settings {
namespace {

namespace fs = std::filesystem;

// The settings file is one file for every launcher of the user. In this process its saves share one
// mutex; across processes, the settings lock file: the read, the write of the temporary file and the
// rename of one save end before the next save begins.
std::mutex& _save_mutex() {
    static std::mutex mutex;
    return mutex;
}

template <class S>
auto* _setting(S& settings, std::string_view key) {
    using V = std::conditional_t<std::is_const_v<S>, const Value, Value>;
    V* const fields[] = {&settings.install_root,
                         &settings.account,
                         &settings.remember,
                         &settings.autologin,
                         &settings.addons,
                         &settings.desktop_shortcut,
                         &settings.close_on_play,
                         &settings.manifest_version,
                         &settings.ui_valve,
                         &settings.ui_valve_owned,
                         &settings.snapshot_limit_mb,
                         &settings.wine,
                         &settings.wine_prefix,
                         &settings.download_limit,
                         &settings.proxy};
    static_assert(std::size(fields) == SETTING_KEYS.size());
    for (std::size_t k = 0; k < SETTING_KEYS.size(); ++k)
        if (SETTING_KEYS[k] == key) return fields[k];
    return static_cast<V*>(nullptr);
}

// The file's bytes, or absent when it is missing, unreadable or larger than a settings file can be.
// A settings file a person or a program mangled is read as no settings rather than pushing the
// launcher into swapping. We write at least five bytes a value (a line of its own, indented), so no
// file of ours comes near these.
constexpr JsonLimits SETTINGS_LIMITS{
    .max_bytes = MAX_SETTINGS_BYTES, .max_depth = MAX_DEPTH, .bytes_per_value = 4};

std::optional<std::string> _read_settings_file(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec || size > MAX_SETTINGS_BYTES) return std::nullopt;
    try {
        std::string bytes = platform::read_file(path);
        if (bytes.size() > MAX_SETTINGS_BYTES) return std::nullopt;
        return bytes;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A temporary name of this save alone: a launcher of an older version, which takes no lock, never
// writes into it.
std::string _temporary_suffix() {
    static std::mutex mutex;
    static std::mt19937_64 random{std::random_device{}()};
    std::scoped_lock lock(mutex);
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(random()));
    return suffix;
}

Settings _write(const Settings& settings) {
    platform::write_atomic(settings_path(), dump_json(to_json(settings)), _temporary_suffix());
    return settings;
}

}  // namespace

Value* setting(Settings& settings, std::string_view key) { return _setting(settings, key); }

const Value* setting(const Settings& settings, std::string_view key) { return _setting(settings, key); }

std::uint64_t download_limit(const Value& download_limit) {
    const auto* n = std::get_if<std::int64_t>(&download_limit.data);
    return n && *n > 0 ? static_cast<std::uint64_t>(*n) : 0;
}

std::string proxy(const Value& proxy) {
    try {
        return platform::proxy_address(setting_text(proxy), platform::socks_proxy_supported());
    } catch (const std::invalid_argument&) {
        return {};
    }
}

std::string setting_text(const Value& value) {
    const std::string* text = value.text();
    return text ? *text : std::string();
}

Value to_json(const Settings& settings) {
    Object members;
    members.reserve(SETTING_KEYS.size());
    for (std::string_view key : SETTING_KEYS) members.emplace_back(std::string(key), *setting(settings, key));
    return Value(std::move(members));
}

Settings settings_from_json(const Value& value) {
    Settings settings;
    if (const Object* members = value.object())
        for (const auto& [name, member] : *members)
            if (Value* field = setting(settings, name)) *field = member;
    return settings;
}

fs::path data_dir() {
    const auto base = platform::local_app_data();
    return (base ? *base : platform::home_dir()) / std::string(APP);
}

fs::path settings_path() { return data_dir() / "settings.json"; }

Settings load() {
    try {
        const auto bytes = _read_settings_file(settings_path());
        if (!bytes || !is_utf8(*bytes) || json_limit_breach(*bytes, SETTINGS_LIMITS)) return Settings{};
        const auto value = parse_json(*bytes);
        return value ? settings_from_json(*value) : Settings{};
    } catch (const std::exception&) {  // No home folder, or no memory for a pathological file.
        return Settings{};
    }
}

fs::path settings_lock_path() { return data_dir() / "settings.lock"; }

Settings save(const Settings& settings) {
    std::scoped_lock lock(_save_mutex());
    fs::create_directories(data_dir());
    const platform::FileLock held = platform::FileLock::acquire(settings_lock_path());
    return _write(settings);
}

Settings update(const std::function<void(Settings&)>& change) {
    std::scoped_lock lock(_save_mutex());
    fs::create_directories(data_dir());
    const platform::FileLock held = platform::FileLock::acquire(settings_lock_path());
    Settings current = load();
    change(current);
    return _write(current);
}

// The client is found as Windows finds it, whatever the letter case of its name on disk.
fs::path game_exe(const fs::path& install_root) {
    return install_root.empty() ? fs::path(std::string(GAME_EXE))
                                : platform::any_case(install_root, std::string(GAME_EXE));
}

bool installed(const fs::path& install_root) {
    std::error_code ec;
    return !install_root.empty() && fs::is_regular_file(game_exe(install_root), ec);
}

fs::path resource_dir() {
    // Files here replace those the program carries inside (the page and the brand art).
    const auto exe = platform::executable_path();
    if (!exe) return fs::current_path();
    return exe->parent_path();
}

}  // namespace vtl::core::settings
