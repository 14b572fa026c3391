// Child processes for tests: servers that run beside a test and commands that run to completion.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vtl::test {

/// A program running beside the test. Its output and error streams go to `log` (or nowhere when
/// empty). Destruction ends it: SIGTERM, and SIGKILL when it has not ended within two seconds.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& log = {});
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    /// True while the program runs.
    bool running();
    /// Waits up to `limit` for the end; the exit code, or -1 when it is still running or was killed.
    int wait(std::chrono::milliseconds limit);

private:
    pid_t m_pid = -1;
    int m_status = 0;
    bool m_ended = false;
};

/// Runs a command to its end (at most `limit`, then it is killed); its exit code, -1 when killed.
int run_program(const std::vector<std::string>& argv, const std::filesystem::path& log = {},
                std::chrono::seconds limit = std::chrono::seconds(60));

/// Runs a command to its end (at most `limit`); throws std::runtime_error unless it exits with 0.
void run_command(const std::vector<std::string>& argv, const std::filesystem::path& log = {},
                 std::chrono::seconds limit = std::chrono::seconds(60));

/// A TCP port on 127.0.0.1 that was free a moment ago.
std::uint16_t free_port();

/// True once something accepts connections on 127.0.0.1:`port`; false when `child` ends first or
/// `limit` passes.
bool wait_until_listening(std::uint16_t port, ChildProcess& child,
                          std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace vtl::test
