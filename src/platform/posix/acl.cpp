// Linux has no access-control lists to edit for a shared game folder: who may write it follows from its
// owner, group and mode bits, which the user's own umask set when the folder was made.
#include "platform/acl.h"

namespace vtl::platform {

std::optional<std::filesystem::path> access_list_tool() { return std::nullopt; }

}  // namespace vtl::platform
