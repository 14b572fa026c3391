// The version of each addon that the latest install replaced, kept in the per-user data folder as one
// ZIP archive per addon, and the roll back that installs it again. Any thread; keep_previous() runs under
// state_lock() inside an install, roll_back() takes it through the install.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/addons/install.h"
#include "core/addons/state.h"

namespace vtl::core::addons {

/// The previous version kept for one addon.
struct Previous {
    std::string id;
    std::string name;
    std::string version;
    std::vector<std::string> folders;
};

/// Where the previous versions are kept: data_dir()/addons-previous.
std::filesystem::path previous_dir();

/// Keeps the folders of `record` found in `from` (an install's staging/old) as the previous version of
/// `id`, replacing the one kept before. Never throws; false when it could not be kept (the previous one
/// kept then stays).
bool keep_previous(const std::filesystem::path& from, const std::string& id, const Record& record) noexcept;

/// The previous version kept for `id`; absent when there is none or it cannot be read. Never throws.
std::optional<Previous> previous(std::string_view id) noexcept;

/// Installs the previous version of `id` again, through the same checks and swap as any install; the
/// version it replaces becomes the previous one, so a second roll back undoes the first. Throws
/// AddonError when no game is installed, the addon is not installed, no previous version is kept, or the
/// install refuses it.
InstallResult roll_back(const std::filesystem::path& install_root, std::string_view id,
                        const InstallOptions& options = {});

}  // namespace vtl::core::addons
