// The fuzz targets' scratch folder: one per process in shared memory (or the temp folder), with the
// per-user data folder pointed inside it so that nothing a target does reaches the real one; removed
// when the process exits normally, and by scripts/fuzz.sh after a crash or the end of a timed run.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace vtl::test {

inline const std::filesystem::path& fuzz_scratch() {
    static const std::filesystem::path folder = [] {
        const std::filesystem::path shm = "/dev/shm";
        const std::filesystem::path base =
            std::filesystem::is_directory(shm) ? shm : std::filesystem::temp_directory_path();
        std::filesystem::path made = base / ("vtl-fuzz-" + std::to_string(getpid()));
        std::filesystem::create_directories(made / "data");
        setenv("LOCALAPPDATA", (made / "data").c_str(), 1);
        setenv("HOME", (made / "home").c_str(), 1);
        setenv("XDG_DATA_HOME", (made / "share").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (made / "config").c_str(), 1);
        setenv("APPDATA", (made / "roaming").c_str(), 1);
        setenv("VTL_SETUP_RECORD", (made / "setup.record").c_str(), 1);
        return made;
    }();
    // Registered after the folder's path exists, so it runs before the path goes away.
    [[maybe_unused]] static const bool removed_at_exit =
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(fuzz_scratch(), ignored);
        }) == 0;
    return folder;
}

}  // namespace vtl::test
