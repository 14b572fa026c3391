// Archive names are Latin-1, one byte per character; the command line and the file system speak UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vtl::tools {

/// The Latin-1 form of UTF-8 text, or no value when it is not valid UTF-8 or holds a character
/// beyond Latin-1.
std::optional<std::string> latin1_from_utf8(std::string_view utf8);

/// The UTF-8 form of Latin-1 text.
std::string utf8_from_latin1(std::string_view latin1);

/// An archive name as it may be printed: UTF-8, with control characters (C0, DEL, C1) written as
/// "\xNN" so that a name from an archive cannot move the cursor or rewrite the user's terminal.
std::string printable_from_latin1(std::string_view latin1);

}  // namespace vtl::tools
