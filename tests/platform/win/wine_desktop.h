// Wine's desktop process, brought up before a test creates windows or captures the output of a windowed
// program (see tests/programs/wine_desktop.cpp for why).
#pragma once

#include <filesystem>
#include <optional>

#include "platform/process.h"
#include "support/run_program.h"
#include "support/scoped_env.h"

namespace vtl::test {

/// Starts the desktop, headless, from a detached program, once per test process.
inline void bring_up_wine_desktop() {
    static bool up = false;
    if (up) return;
    ScopedEnv headless("DISPLAY", std::nullopt);
    platform::Process probe =
        platform::start_detached(program_path("wine_desktop"), {}, std::filesystem::temp_directory_path());
    probe.watch().wait();
    up = true;
}

}  // namespace vtl::test
