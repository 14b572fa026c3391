// The addon readers' probes, beside those of reader_probes.h (same rules): the catalogue and addon
// archives. Not built for Windows, where the addon installer is not built yet.
#pragma once

#include <filesystem>
#include <string_view>

namespace vtl::test {

/// The addon catalogue as the launcher reads it: every entry read keeps its record as published and
/// names no removable folder that is more than one name.
void probe_catalogue(std::string_view bytes);

/// An addon archive installed into a game folder below `scratch`: refused or installed, nothing is
/// written outside that game folder's AddOns folder, and no link is made. Input: a ZIP archive, or its
/// members as addon_probes.cpp reads them. The per-user data folder
/// (where the addon state lives) must already point below `scratch`.
void probe_zip(std::string_view bytes, const std::filesystem::path& scratch);

}  // namespace vtl::test
