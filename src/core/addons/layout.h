// Which folders of an addon archive are addons, and the name each is installed under: planned from the
// archive's .toc files alone, since a .toc is what makes a folder an addon to the game. Pure functions;
// any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vtl::core::addons {

/// The interface numbers this client accepts (it stops before 30500).
struct InterfaceRange {
    std::uint64_t first = 30000;
    std::uint64_t last = 30499;
};

/// One addon folder of an archive: its path inside the archive ("/" separated, empty for the archive's
/// root) and the folder name it is installed under.
struct LayoutItem {
    std::string folder;
    std::string name;

    friend bool operator==(const LayoutItem&, const LayoutItem&) = default;
};

/// The archive's addon folders in the order they were chosen.
using Layout = std::vector<LayoutItem>;

/// The bytes of the archive entry with the given name ("/" separated); absent when it cannot be read.
using ReadEntry = std::function<std::optional<std::string>(std::string_view name)>;

/// Plans the layout from the archive's entry names (backslashes read as "/"). Folders are visited
/// shallowest first, then in character order; a folder inside one already chosen (a library shipped
/// with its addon) is never chosen. The install name is the folder's own name when it has a .toc of that
/// name, else the shortest .toc name, the first in archive order on a tie. With `read` and two or more
/// .toc files, only those declaring an interface inside `ok` stay candidates, when any does.
Layout plan_layout(const std::vector<std::string>& names, const ReadEntry& read = {}, InterfaceRange ok = {});

namespace detail {
/// The interface numbers declared by the .toc file `toc_file` (its name as spelled in the archive) in the
/// archive folder `folder`: every run of digits after the ":" of each "## Interface" line, in order.
/// Empty when the file cannot be read.
std::vector<std::uint64_t> interfaces(const ReadEntry& read, std::string_view folder,
                                      std::string_view toc_file);
}  // namespace detail

}  // namespace vtl::core::addons
