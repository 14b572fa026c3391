// Playing on Linux, where the client is a Windows program: the Wine program the player chose, a Wine
// prefix of the launcher's own for each game folder (made on the first Play), and the log each start
// of the client writes. Plain functions; the Play command's thread, or the bridge's for the settings.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace vtl::core::launch {

inline constexpr std::string_view WINE_MISSING =
    "Wine is needed to play on Linux. Install it (for example: sudo apt install wine), then press Play "
    "again.";
/// Logs of this many starts are kept; the oldest goes when a new one begins.
inline constexpr std::size_t LOGS_KEPT = 5;

/// The Wine program: `chosen` (the `wine` setting) when not empty, else $WINE, else "wine" in a folder
/// of PATH; a name without a folder is looked up on PATH. Absent when that is no executable file.
std::optional<std::filesystem::path> find_wine(std::string_view chosen);

/// The first line `wine --version` prints ("wine-8.0 (Debian 8.0~repack-4)"), or empty text when Wine
/// does not tell within ten seconds. Never throws.
std::string wine_version(const std::filesystem::path& wine);

/// The folder of the launcher's own prefixes: data_dir()/wine.
std::filesystem::path prefixes_dir();

/// The launcher's own prefix for a game folder: prefixes_dir()/{id}, the id being the first 16
/// hexadecimal digits of the SHA-256 of the folder's absolute path, so each game folder has its own.
std::filesystem::path own_prefix(const std::filesystem::path& install_root);

/// The prefix a Play uses: `chosen` (the `wine_prefix` setting) when not empty, else own_prefix().
std::filesystem::path game_prefix(const std::filesystem::path& install_root, std::string_view chosen);

/// True once Wine has made the prefix (it holds system.reg).
bool prefix_ready(const std::filesystem::path& prefix);

/// The folder of the client's logs: data_dir()/logs.
std::filesystem::path logs_dir();

/// A new, empty log for one start of the client ("client-{stamp}.log"); the oldest logs go, so that
/// with this one LOGS_KEPT remain. Throws std::system_error when the folder or file cannot be made.
std::filesystem::path start_log();

/// Makes `prefix` with `wine wineboot --init` when it is not ready yet, Wine's output appended to `log`.
/// Throws WineError naming the prefix when Wine ends without having made it.
void make_prefix(const std::filesystem::path& wine, const std::filesystem::path& prefix,
                 const std::filesystem::path& log);

/// Starts `exe` (in `install_root`, its working folder) through `wine` in `prefix`, its output and
/// Wine's appended to `log`. Throws std::system_error.
platform::Process start_in_wine(const std::filesystem::path& wine, const std::filesystem::path& exe,
                                const std::filesystem::path& install_root,
                                const std::filesystem::path& prefix, const std::filesystem::path& log);

/// Opens Wine's configuration program (winecfg) for `prefix`, making the prefix first when needed.
/// Throws WineError or std::system_error.
void open_wine_config(const std::filesystem::path& wine, const std::filesystem::path& prefix);

/// Deletes the launcher's own prefixes (never one the player chose, which lies elsewhere). Never
/// throws; true when nothing of them is left.
bool remove_own_prefixes() noexcept;

}  // namespace vtl::core::launch
