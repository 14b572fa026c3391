// Wine's desktop process, brought up before a test creates windows or captures the output of a windowed
// program (see tests/programs/wine_desktop.cpp for why).
#pragma once

#include <filesystem>
#include <optional>

#include "platform/process.h"
#include "support/run_program.h"

namespace vtl::test {

/// Starts the desktop from a detached program, once per test process. The program keeps the test's
/// display: Wine's desktop takes its display driver from the program that starts it, for as long as it
/// lives, and a desktop started without a display gives every program a driver that refuses windows.
inline void bring_up_wine_desktop() {
    static bool up = false;
    if (up) return;
    platform::Process probe =
        platform::start_detached(program_path("wine_desktop"), {}, std::filesystem::temp_directory_path());
    probe.watch().wait();
    up = true;
}

}  // namespace vtl::test
