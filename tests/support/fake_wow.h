// The stand-in game client (tests/programs/fake_wow.cpp) placed as Wow.exe in a test install folder.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>

namespace vtl::test {

/// Copies the stand-in client into `install_root` as Wow.exe and writes its control file (see
/// fake_wow.cpp for the keys). Answers the path of Wow.exe.
std::filesystem::path install_fake_wow(const std::filesystem::path& install_root,
                                       const nlohmann::json& control = nlohmann::json::object());

/// What the stand-in client recorded in `install_root` (its default record file).
nlohmann::json fake_wow_record(const std::filesystem::path& install_root);

}  // namespace vtl::test
