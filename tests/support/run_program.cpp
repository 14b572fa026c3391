/*
 * Finds a program in the folder VTL_BIN_DIR names and runs it through platform::run_captured.
 */
#include "support/run_program.h"

namespace vtl::test {

std::filesystem::path program_path(const std::string& name) {
    const std::filesystem::path plain = std::filesystem::path(VTL_BIN_DIR) / name;
    // Appends to the file name itself; the / operator would add a folder level.
    std::filesystem::path exe = plain;
    exe += ".exe";
    // The plain path is returned without a check that it exists.
    return std::filesystem::exists(exe) ? exe : plain;
}

platform::RunResult run_program(const std::string& name, const std::vector<std::string>& args,
                                std::chrono::milliseconds timeout) {
    return platform::run_captured(program_path(name), args, timeout);
}

}  // namespace vtl::test
