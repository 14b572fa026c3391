// Access rights on folders that several users of one machine share. Windows keeps them in access-control
// lists, edited by its system tool icacls; Linux decides by owner, group and mode bits and has no such
// list to edit. Any thread.
#pragma once

#include <filesystem>
#include <optional>

namespace vtl::platform {

/// The system's access-list tool: icacls.exe in the Windows system folder (never one found on PATH or in
/// the current folder, which anyone could have put there); absent on Linux.
std::optional<std::filesystem::path> access_list_tool();

}  // namespace vtl::platform
