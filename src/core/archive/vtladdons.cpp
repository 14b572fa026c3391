#include "core/archive/vtladdons.h"

#include <algorithm>
#include <cstdint>
#include <map>

#include "base/text.h"
#include "core/archive/archives.h"

namespace vtl::core::archive {
namespace {

std::string_view _without_bangs(std::string_view name) {
    const std::size_t first = name.find_first_not_of('!');
    return first == std::string_view::npos ? std::string_view() : name.substr(first);
}

}  // namespace

bool is_vantorel_addon(std::string_view folder) {
    // Only bare folder names are judged: a path could climb with ".." out of a first-party folder.
    if (folder.find_first_of("/\\") != std::string_view::npos) return false;
    // Leading "!" only makes an addon load earlier; it says nothing about who made it.
    return lower_name(_without_bangs(folder)).starts_with(PREFIX);
}

std::optional<std::string> addon_of(std::string_view archive_path) {
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    for (std::size_t cut; (cut = archive_path.find_first_of("/\\", start)) != std::string_view::npos;
         start = cut + 1)
        segments.push_back(archive_path.substr(start, cut - start));
    segments.push_back(archive_path.substr(start));
    if (segments.size() < 4 || lower_name(segments[0]) != "interface" ||
        lower_name(segments[1]) != "addons" || segments[2].empty())
        return std::nullopt;
    return std::string(segments[2]);
}

std::vector<std::string> our_addons(const std::vector<std::string>& archive_paths) {
    // The client treats folder names alike but for letter case as one addon: the first spelling wins.
    std::map<std::string, std::string> by_lower;
    for (const std::string& path : archive_paths) {
        auto folder = addon_of(path);
        if (folder && is_vantorel_addon(*folder))
            by_lower.try_emplace(lower_name(*folder), std::move(*folder));
    }
    std::vector<std::string> out;
    for (auto& [lower, spelling] : by_lower) out.push_back(std::move(spelling));
    return out;
}

std::vector<std::string> addons_in_archive(const std::filesystem::path& archive) {
    const auto names = read_listfile(archive);
    return names ? our_addons(*names) : std::vector<std::string>{};
}

}  // namespace vtl::core::archive
