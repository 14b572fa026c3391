// Runs one of this build's programs on a pseudo-terminal of its own, as a user at a terminal would see
// it: everything it writes, with the terminal's own translation (a line ends "\r\n"). Linux only.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace vtl::test {

struct TerminalRun {
    int code = -1;       // the exit code; -1 when it was still running at the limit and was killed
    std::string output;  // what reached the terminal, both streams in the order written
};

/// Runs the program `name` built beside the tests (see program_path) with `args`, its input, output
/// and error streams all the terminal, for up to `limit`. Throws std::system_error when it cannot start.
TerminalRun run_on_terminal(const std::string& name, const std::vector<std::string>& args,
                            std::chrono::seconds limit = std::chrono::seconds(60));

}  // namespace vtl::test
