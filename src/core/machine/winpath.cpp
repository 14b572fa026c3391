/*
 * Compares Windows paths as plain text, without touching the file system. windows_compare_form
 * reduces a path to one normal spelling, and both same_windows_path and windows_path_inside
 * compare only such results. windows_drive recognises the drive root, which the reduction must
 * keep whole.
 */
#include "core/machine/winpath.h"
#include "base/text.h"

#include <vector>

namespace vtl::core::machine {
namespace {

bool _separator(char c) { return c == '\\' || c == '/'; }

}  // namespace

std::optional<std::string> windows_drive(std::string_view path) {
    // The length test comes first, so the two indexed reads stay in range; "C:" and "C:Games" both
    // fail here.
    if (path.size() < 3 || path[1] != ':' || !_separator(path[2])) return std::nullopt;
    const char letter = path[0];
    if (!((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'))) return std::nullopt;
    // Clearing bit 0x20 turns "d" (0x64) into "D" (0x44); this holds only because the letter was
    // checked above.
    return std::string{static_cast<char>(letter & ~0x20), ':', '\\'};
}

std::string windows_compare_form(std::string_view path) {
    // The part that ".." never climbs above: a drive root, a network share's "\\", or a lone "\".
    std::string out;
    if (windows_drive(path)) {
        out += ascii_lower(path[0]);
        out += ":\\";
        path.remove_prefix(3);
    } else if (path.size() >= 2 && _separator(path[0]) && _separator(path[1])) {
        out += "\\\\";
        path.remove_prefix(2);
    } else if (!path.empty() && _separator(path[0])) {
        out += '\\';
        path.remove_prefix(1);
    }
    const bool rooted = !out.empty();
    std::vector<std::string> segments;
    std::string segment;
    // Ends one segment. With a root, a surplus ".." is dropped, so "C:\a\..\..\b" becomes "c:\b";
    // without one it is kept, so "a\..\..\b" becomes "..\b".
    const auto flush = [&] {
        if (segment == "..") {
            if (!segments.empty() && segments.back() != "..")
                segments.pop_back();
            else if (!rooted)
                segments.push_back(segment);  // A relative path may climb.
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        segment.clear();
    };
    for (const char c : path) {
        if (_separator(c))
            flush();
        else
            segment += ascii_lower(c);
    }
    // The last segment has no separator after it, so it is still waiting here.
    flush();
    for (std::size_t k = 0; k < segments.size(); ++k) {
        if (k) out += '\\';
        out += segments[k];
    }
    return out;
}

bool same_windows_path(std::string_view a, std::string_view b) {
    return !a.empty() && !b.empty() && windows_compare_form(a) == windows_compare_form(b);
}

bool windows_path_inside(std::string_view path, std::string_view folder) {
    if (path.empty() || folder.empty()) return false;
    std::string outer = windows_compare_form(folder);
    const std::string inner = windows_compare_form(path);
    if (outer.back() != '\\') outer += '\\';
    // The separator at the end of outer keeps "c:\games2" from counting as inside "c:\games"; the
    // folder itself is too short to pass.
    return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0;
}

}  // namespace vtl::core::machine
