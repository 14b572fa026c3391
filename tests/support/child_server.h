// Starts one of the tests' Python servers (tests/support/*.py, built on child_server.py) as a child
// process and waits until it listens.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace vtl::test {

struct ChildServer {
    std::unique_ptr<ChildProcess> process;
    std::uint16_t port = 0;
};

/// Runs tests/support/`script` with `args` and then the port file (in `dir`, beside the server's own
/// output, server.log), and returns once the server has written its port. Throws, with the server's
/// output, when it ends or takes longer than a minute to listen.
ChildServer start_child_server(const std::string& script, std::vector<std::string> args,
                               const std::filesystem::path& dir);

}  // namespace vtl::test
