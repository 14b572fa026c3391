// vantorel-tool run to its end as the tool tests check it: the exit code and everything it printed.
#pragma once

#include <string>
#include <vector>

#include "support/run_program.h"

namespace vtl::test {

struct ToolRun {
    int code;
    std::string output;  // standard output, then standard error
};

/// Runs vantorel-tool with `args` (up to a minute).
inline ToolRun run_tool(const std::vector<std::string>& args) {
    const platform::RunResult run = run_program("vantorel-tool", args);
    return {run.exit_code, run.out + run.err};
}

}  // namespace vtl::test
