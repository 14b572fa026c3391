// The table of files built into a program on Linux. A program that carries files links a source
// generated at build time (cmake/built_in_files.cmake) that defines the table; in every other program
// the weak declarations stay unresolved and the table is absent.
#pragma once

#include <cstddef>
#include <string_view>

namespace vtl::platform::detail {

struct BuiltInFile {
    std::string_view name;   // the path below the resource directory
    std::string_view bytes;  // the file's bytes as they were at build time
};

[[gnu::weak]] extern const BuiltInFile BUILT_IN_FILES[];
[[gnu::weak]] extern const std::size_t BUILT_IN_FILE_COUNT;

}  // namespace vtl::platform::detail
