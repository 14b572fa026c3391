// Where things go on the machine: the Program Files folder, administrator rights, whether a folder
// can really be written, the launcher's own folder and the default game folder. Read-only apart from
// the write probe; stateless; any thread.
#pragma once

#include <filesystem>
#include <string_view>

namespace vtl::core::machine {

/// The marker the launcher's setup program leaves beside the launcher it installed.
inline constexpr std::string_view SETUP_MARKER = "installed-by-setup";
/// The file created and deleted at once to find out whether a folder can be written.
inline constexpr std::string_view PROBE_FILE = ".vantorel-write-test";

/// The 64-bit Program Files folder: ProgramW6432, else ProgramFiles (each when set and not empty),
/// else the system's default ("C:\Program Files"; "/opt" on Linux).
std::filesystem::path program_files();

/// True when the process runs with administrator rights; false when that cannot be found out.
bool is_admin();

/// What a probe file found out about writing at a path.
enum class WriteAccess {
    Writable,
    Denied,  // no rights (or any other failure): only elevation might help
    Full,    // the disk is full, or the user's quota on it is used up: no rights would help
};

/// Whether a file can be written at `path` now: the nearest existing folder at or above it takes a
/// probe file holding one byte, which is deleted again (also when writing it failed). Denied on any
/// failure but a full disk, also when the probe cannot be deleted.
WriteAccess write_access(const std::filesystem::path& path);

/// write_access(path) == WriteAccess::Writable.
bool writable(const std::filesystem::path& path);

/// The folder for the launcher program itself: Vantorel in Program Files when preferred and possible,
/// else Vantorel in the per-user application-data folder (or the home folder).
std::filesystem::path install_root(bool prefer_program_files = true);

/// The folder of the running launcher executable; empty when this process is not the launcher (a
/// development run, a tool or a test).
std::filesystem::path app_dir();

/// The launcher's folder for `executable`: its folder when its name is the launcher's, else empty.
std::filesystem::path launcher_dir_of(const std::filesystem::path& executable);

/// True when the setup marker is a file in the launcher's folder.
bool installed_by_setup();

/// The game folder offered first: the launcher's own folder when setup placed it there and it is
/// writable, else Vantorel in Program Files.
std::filesystem::path default_install_root();

}  // namespace vtl::core::machine
