/*
 * Runs commands to their end and polls a started server until its port answers, using the
 * ChildProcess and accepts_connections that each platform implements.
 */
#include "support/child_process.h"

#include <stdexcept>
#include <thread>

namespace vtl::test {

int run_program(const std::vector<std::string>& argv, const std::filesystem::path& log,
                std::chrono::seconds limit) {
    ChildProcess child(argv, log);
    // When the limit passes this gives -1, and child's destructor then ends the program before the
    // caller gets the result.
    return child.wait(limit);
}

void run_command(const std::vector<std::string>& argv, const std::filesystem::path& log,
                 std::chrono::seconds limit) {
    const int code = run_program(argv, log, limit);
    if (code != 0) throw std::runtime_error(argv.at(0) + " failed with exit code " + std::to_string(code));
}

bool wait_until_listening(std::uint16_t port, ChildProcess& child, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (child.running() && std::chrono::steady_clock::now() < deadline) {
        if (accepts_connections(port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace vtl::test
