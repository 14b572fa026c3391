// The process environment and the user's well-known folders. Any thread (reads only).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vtl::platform {

/// The value of an environment variable (UTF-8); absent when it is not set. An empty value is a value.
std::optional<std::string> environment(std::string_view name);

/// The value of an environment variable when it is set and not empty.
std::optional<std::string> non_empty_environment(std::string_view name);

/// The user's home folder (Windows: the profile folder). Throws std::system_error when there is none.
std::filesystem::path home_dir();

/// The user's documents folder: the shell's on Windows; on Linux what `xdg-user-dir DOCUMENTS` names
/// when that is not the home folder itself, else "Documents" in the home folder. It may not exist yet.
/// Throws std::system_error when there is no home folder either.
std::filesystem::path documents_dir();

/// The user's local application-data folder when one is configured: LOCALAPPDATA on Windows. On
/// Linux LOCALAPPDATA when set, else XDG_DATA_HOME when it is an absolute path. Empty values count as
/// unset; absent means the caller falls back to the home folder.
std::optional<std::filesystem::path> local_app_data();

/// Where programs are installed when the environment does not say: "C:\Program Files" on Windows,
/// "/opt" on Linux.
std::filesystem::path default_program_files();

/// The running program's own executable file; absent when it cannot be found out.
std::optional<std::filesystem::path> executable_path();

/// Sets an environment variable of this process (and of the programs it starts from now on). Call it
/// before other threads read the environment. Throws std::system_error.
void set_environment(std::string_view name, std::string_view value);

}  // namespace vtl::platform
