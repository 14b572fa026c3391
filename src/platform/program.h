// What a command-line program needs from the system at start: its arguments as UTF-8 and standard
// streams that carry bytes unchanged.
#pragma once

#include <string>
#include <vector>

namespace vtl::platform {

/// argv as UTF-8 strings, argv[0] first. On Windows they are read again from the wide command line
/// (main's argv is in the ANSI code page there); on Linux they are argv as given.
std::vector<std::string> utf8_args(int argc, char** argv);

/// Puts standard input, output and error in binary mode, so that "\n" is written as it is and file
/// contents pass through unchanged (Windows translates text-mode streams; Linux has nothing to do).
void binary_stdio() noexcept;

}  // namespace vtl::platform
