// What a program needs from the system at start: its arguments as UTF-8, standard streams that carry
// bytes unchanged, and the files built into it. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vtl::platform {

/// Restricts where the process loads libraries from to the system's own folder: Windows otherwise looks
/// in the program's folder first (a downloads folder, or a game folder any local user may write), so a
/// planted DLL of a name the launcher loads would run inside it. Call it first thing, before any other
/// thread or library load. Nothing to do on Linux.
void restrict_library_search() noexcept;

/// argv as UTF-8 strings, argv[0] first. On Windows they are read again from the wide command line
/// (main's argv is in the ANSI code page there); on Linux they are argv as given.
std::vector<std::string> utf8_args(int argc, char** argv);

/// Puts standard input, output and error in binary mode, so that "\n" is written as it is and file
/// contents pass through unchanged (Windows translates text-mode streams; Linux has nothing to do).
void binary_stdio() noexcept;

/// A file built into the running program, by its path below the resource directory ("brand/ui/x.png"),
/// valid for the life of the process. Windows: an RCDATA resource of the executable, named by the path
/// in capitals with every character but letters and digits as "_"; Linux: a table that a source
/// generated at build time links into the program. Absent when the program carries no such file.
std::optional<std::string_view> built_in_file(std::string_view name) noexcept;

}  // namespace vtl::platform
