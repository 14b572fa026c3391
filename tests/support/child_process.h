// Child processes for tests: servers that run beside a test and commands that run to completion.
// They are Linux programs (nginx, openssl, Python). The Windows build, whose tests run under Wine,
// starts them on the Linux side through tests/support/unix_child.py (child_process_wine.cpp).
#pragma once

#ifndef _WIN32
#include <sys/types.h>
#endif

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include "support/temp_dir.h"
#endif

namespace vtl::test {

/// `path` as the programs started here see it: itself on Linux; under Wine, the Linux path of the
/// Windows one (C:\users\... becomes $WINEPREFIX/dosdevices/c:/users/...).
std::string host_path(const std::filesystem::path& path);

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
#ifdef _WIN32
    TempDir m_control;  // the files through which unix_child.py reports the exit and is told to stop
    int m_code = -1;
#else
    pid_t m_pid = -1;
    int m_status = 0;
#endif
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

/// True when something accepts a connection on 127.0.0.1:`port` now.
bool accepts_connections(std::uint16_t port);

/// True once something accepts connections on 127.0.0.1:`port`; false when `child` ends first or
/// `limit` passes (generous: a loaded machine, or Wine starting the program, takes seconds).
bool wait_until_listening(std::uint16_t port, ChildProcess& child,
                          std::chrono::milliseconds limit = std::chrono::seconds(60));

/// Sends `request` to 127.0.0.1:`port` and reads until the server closes the connection; what it
/// answered. Throws std::runtime_error when it cannot connect or the answer does not end within `limit`.
std::string send_and_read(std::uint16_t port, const std::string& request,
                          std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace vtl::test
