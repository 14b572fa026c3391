// The text of the client's .wtf files: the CVar line grammar of Config.wtf and its written form; white space
// is vtl::is_white_space (base/text.h), the rule Config.wtf and the realm lists share. Plain functions; any
// thread. Used inside the launch subsystem; the rest of the system goes through launch.h and client_files.h.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vtl::core::launch {

/// One console variable as Config.wtf holds it.
struct Cvar {
    std::string name;
    std::string value;
};

/// Ordered by each name's first line; names are unique and compared exactly, case included.
using CvarTable = std::vector<Cvar>;

/// Config.wtf as read: its CVars and every other line, in the order read, without line ends.
struct WtfText {
    CvarTable cvars;
    std::vector<std::string> other_lines;
};

/// True when `name` can be written as a CVar name and read back: not empty, no white space.
bool valid_cvar_name(std::string_view name) noexcept;

/// Splits Config.wtf into its CVar table and other lines. Lines end at LF, CR or CR LF; blank lines are
/// dropped. A repeated name keeps the position of its first line and the value of its last. Bytes that
/// are not valid UTF-8 are kept as they are (they count as characters that are not white space).
WtfText parse_config_wtf(std::string_view bytes);

/// The written form: every other line in order, then "SET name \"value\"" per CVar, each ending in CR LF.
/// Throws std::invalid_argument for a line, name or value that this form cannot carry (a line break
/// anywhere, or a name that is empty or holds white space): such a file would not read back the same.
std::string format_config_wtf(const CvarTable& cvars, const std::vector<std::string>& other_lines);

/// The value of `name`, or nullptr when the table has no such CVar.
const std::string* find_cvar(const CvarTable& table, std::string_view name) noexcept;

/// Sets `name`: an existing entry keeps its position, a new one goes to the end.
void set_cvar(CvarTable& table, std::string_view name, std::string_view value);

/// Removes `name`; true when it was there.
bool erase_cvar(CvarTable& table, std::string_view name);

/// Reads a Config.wtf file; both lists are empty when nothing is at `path`. Anything that is not a regular
/// file (a folder, a link to nothing, a device) throws GameConfigError, a sentence naming the file and
/// what to do; a read error throws std::system_error naming the file. So no caller mistakes either for
/// an empty file and writes over it.
WtfText read_cvars(const std::filesystem::path& path);

/// Writes the written form to `path` through a ".tmp" sibling and one atomic replace, creating the
/// parent folder when it is missing. Throws std::system_error (or std::invalid_argument, see above).
void write_cvars(const std::filesystem::path& path, const CvarTable& cvars,
                 const std::vector<std::string>& other_lines);

}  // namespace vtl::core::launch
