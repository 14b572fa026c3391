// Runs one of this build's programs (vantorel-tool, the test programs) and collects its output.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/run.h"

namespace vtl::test {

/// The path of a program built beside the tests ("vantorel-tool"; ".exe" is added on Windows).
std::filesystem::path program_path(const std::string& name);

/// Runs the program `name` with `args` and waits up to `timeout` for it.
platform::RunResult run_program(const std::string& name, const std::vector<std::string>& args,
                                std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace vtl::test
