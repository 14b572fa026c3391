// The client's per-character AddOns.txt as lines that keep every byte, and the valve's edits of it:
// putting its "disabled" lines in and the lines they replaced back. Pure functions over bytes; any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vtl::core::guards {

/// Lower-cased addon folder name -> the folder name as the shipped archive spells it.
using ShippedMap = std::map<std::string, std::string>;

/// The valve's record of one AddOns.txt.
struct FileEntry {
    bool created = false;  // the valve created the file
    /// Lower-cased addon name -> the lines the valve's line replaced, in file order, as the bytes they
    /// were (without terminator); an empty list when the addon had no line before.
    std::map<std::string, std::vector<std::string>> owned;

    friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

/// An addon line as the client reads it: the name and the value, both trimmed and lower-cased.
struct AddonState {
    std::string name;
    std::string value;
};

/// One line of the file, exactly as found.
struct Line {
    std::string body;  // the bytes without the terminator
    std::string eol;   // "\r\n", "\r", "\n", or empty for a last line without one

    /// The addon line this is: the body read as UTF-8 (invalid bytes as U+FFFD) without leading
    /// byte-order marks, split at the first ":". No value when there is no ":" or the name is empty.
    std::optional<AddonState> parsed() const;
};

/// What the valve makes of one file.
struct EngagePlan {
    std::optional<std::string> content;        // the new bytes; no value when nothing changes
    FileEntry entry;                           // the file's new entry
    std::vector<std::string> player_disabled;  // shipped spellings the player had disabled already
};

/// What releasing one file comes to.
struct ReleasePlan {
    enum class Action { Unchanged, Write, Delete };
    Action action = Action::Unchanged;
    std::string content;  // for Write
};

// Steps of the valve's work on one file, shared with their tests.
namespace detail {

/// Cuts bytes after each CR LF, each CR not followed by LF and each LF not preceded by CR.
std::vector<Line> split(std::string_view bytes);
/// Concatenates every body and terminator: join(split(b)) == b for any bytes b. A lone CR before an
/// empty LF-ended line is written as CR LF, so that edited lines never merge.
std::string join(const std::vector<Line>& lines);
/// The valve's line for an addon: "{spelling}: disabled".
std::string ours(std::string_view spelling);

/// Plans one file: `bytes` is its content, or no value when it does not exist (whatever `old` said
/// is then dropped). Every shipped addon gets the valve's line unless the player disabled it already;
/// with a `complete` map, owned addons no longer shipped get their lines back and leave the entry.
EngagePlan engage_content(const std::optional<std::string>& bytes, const ShippedMap& shipped,
                          const FileEntry& old, bool complete);

/// Puts back the lines the valve's line for `key` replaced, where its first "disabled" line stands,
/// dropping the key's other "disabled" lines. Nothing changes when no such line is left: the player
/// has enabled or removed it since, and that choice stands.
void restore(std::vector<Line>& lines, std::string_view key, const std::vector<std::string>& displaced);

/// Releases one existing file's content: every owned addon's lines go back; a file the valve created
/// that holds nothing but ASCII white space afterwards is to be deleted.
ReleasePlan release_content(std::string_view bytes, const FileEntry& entry);

}  // namespace detail

}  // namespace vtl::core::guards
