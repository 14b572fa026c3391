// A stand-in for a windowed run of the launcher, for tests only: it starts the game with autologin
// through launch(), as Play does, lets its window close at once, runs its exit waits and ends.
// Usage: launch_probe INSTALL_ROOT STRIP_AFTER_MS. Prints the client's process id; exit code 0, or 1
// with the error on the error stream when the launch failed.
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

#include "base/errors.h"
#include "core/launch/launch.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    vtl::core::launch::ExitWaits exit_waits;
    vtl::core::settings::Settings settings;
    vtl::core::launch::LaunchRequest request;
    request.account = "probe";
    request.password = "probe secret";
    request.realm_host = "logon.example.org";
    request.settings = &settings;
    const vtl::core::launch::StripTiming timing{std::chrono::milliseconds(std::stoll(argv[2])),
                                                std::chrono::milliseconds(10)};
    try {
        const vtl::core::launch::Launched launched =
            vtl::core::launch::launch(argv[1], request, exit_waits, timing);
        std::printf("%lld\n", static_cast<long long>(launched.process.id()));
        std::fflush(stdout);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", vtl::describe(e).c_str());
        return 1;
    }
    exit_waits.wait_all();  // As the program entry does once the window has closed.
    return 0;
}
