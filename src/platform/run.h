// Running a program to completion and collecting what it prints: no shell, no console window, no
// handles of ours passed on except the output pipes, and a time-out after which it is ended.
// Any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace vtl::platform {

struct RunResult {
    int exit_code = -1;  // A program ended by a signal (Linux) answers 128 + the signal number.
    std::string out;     // standard output
    std::string err;     // standard error
};

/// Runs `exe` with `args` (passed as they are, UTF-8; Windows gets them quoted for its usual
/// command-line parsing) in `working_dir` (empty: ours), with empty standard input, and waits for it.
/// When it has not ended within `timeout` it is ended and std::system_error with
/// std::errc::timed_out is thrown. Throws std::system_error when it cannot be started. On Windows
/// whatever the program starts ends with it (a job), so a child left holding the output does not
/// hold up the result, and a .bat or .cmd file is refused (std::errc::invalid_argument): cmd.exe
/// would read its arguments by other quoting rules.
RunResult run_captured(const std::filesystem::path& exe, const std::vector<std::string>& args,
                       std::chrono::milliseconds timeout, const std::filesystem::path& working_dir = {});

}  // namespace vtl::platform
