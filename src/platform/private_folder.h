// Folders of one's own inside a shared folder (the temporary folder): made anew under a name no one
// could have guessed, readable by the current user alone. Any thread.
#pragma once

#include <filesystem>
#include <string_view>

namespace vtl::platform {

/// Makes a new folder "{prefix}{16 random hexadecimal digits}" in `parent`, owner-only, and answers its
/// path. Nothing that stood there before is ever used: a name already taken (by a folder, a file or a
/// link of anyone's) is passed over for another. Throws std::system_error when no folder can be made.
std::filesystem::path make_private_folder(const std::filesystem::path& parent, std::string_view prefix);

}  // namespace vtl::platform
