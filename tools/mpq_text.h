// Archive names reach the tools as UTF-8 text (the validating layer decodes Latin-1); printing them
// must not let a name from an archive drive the user's terminal.
#pragma once

#include <string>
#include <string_view>

namespace vtl::tools {

/// An archive name as it may be printed: UTF-8, with control characters (C0, DEL, C1) written as
/// "\xNN" so that a name from an archive cannot move the cursor or rewrite the user's terminal.
std::string printable_name(std::string_view name);

}  // namespace vtl::tools
