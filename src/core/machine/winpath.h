// Windows path rules as pure text functions, so that they behave the same, and are tested, on every
// system: drive letters, the "X:\" form of a drive root, and comparison the way Windows compares paths.
// Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vtl::core::machine {

/// The drive root "X:\" (letter upper-cased) of a full drive path such as "d:/Games" or "C:\";
/// absent for relative, drive-relative ("C:Games") and network ("\\server\share") paths.
std::optional<std::string> windows_drive(std::string_view path);

/// The form in which Windows compares paths: "/" read as "\", repeated separators merged (the two that
/// open a network path kept), "." and ".." resolved, no trailing separator except a drive root's, and
/// letter case ignored (A-Z folded; Windows folds other letters too, which our paths rarely hold).
std::string windows_compare_form(std::string_view path);

/// True when both paths are non-empty and name the same place by Windows' rules.
bool same_windows_path(std::string_view a, std::string_view b);

/// True when `path` lies strictly inside `folder` by Windows' rules (a path on another drive never does).
bool windows_path_inside(std::string_view path, std::string_view folder);

}  // namespace vtl::core::machine
