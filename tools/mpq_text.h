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

}  // namespace vtl::tools
