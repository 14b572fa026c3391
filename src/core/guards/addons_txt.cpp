#include "core/guards/addons_txt.h"

#include <cstdint>
#include <utility>

#include "base/text.h"
#include "base/utf8.h"
#include "core/archive/vtladdons.h"

namespace vtl::core::guards {
namespace {

constexpr std::string_view CRLF = "\r\n";
constexpr std::string_view BOM = "\xEF\xBB\xBF";
constexpr std::string_view DISABLED = "disabled";

bool _is_state(const Line& line, std::string_view key, std::string_view value) {
    const std::optional<AddonState> state = line.parsed();
    return state && state->name == key && state->value == value;
}

bool _only_ascii_space(std::string_view bytes) {
    return bytes.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos;
}

// Gives one shipped addon the valve's line in `lines`, recording what it replaces in `entry`.
void _engage_addon(std::vector<Line>& lines, const std::string& key, const std::string& spelling,
                   FileEntry& entry, std::vector<std::string>& player_disabled) {
    std::vector<std::size_t> found;
    bool all_disabled = true;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::optional<AddonState> state = lines[i].parsed();
        if (!state || state->name != key) continue;
        found.push_back(i);
        all_disabled = all_disabled && state->value == DISABLED;
    }
    const bool owned = entry.owned.contains(key);
    if (!found.empty() && all_disabled) {
        if (!owned) player_disabled.push_back(spelling);
        return;
    }
    // Lines recorded at the valve's first write stay: they are what the player had before the valve.
    if (!owned) {
        std::vector<std::string>& displaced = entry.owned[key];
        for (std::size_t i : found) displaced.push_back(lines[i].body);
    }
    if (!found.empty()) {
        lines[found.front()].body = detail::ours(spelling);
        for (std::size_t k = found.size(); k-- > 1;)
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(found[k]));
        return;
    }
    if (!lines.empty() && lines.back().eol.empty()) lines.back().eol = CRLF;
    lines.push_back({detail::ours(spelling), std::string(CRLF)});
}

}  // namespace

std::optional<AddonState> Line::parsed() const {
    const std::string decoded = utf8_replacing(body);
    std::string_view text = decoded;
    while (text.starts_with(BOM)) text.remove_prefix(BOM.size());
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    AddonState state{lower_name(trim_white_space(text.substr(0, colon))),
                     lower_name(trim_white_space(text.substr(colon + 1)))};
    if (state.name.empty()) return std::nullopt;
    return state;
}

std::vector<Line> detail::split(std::string_view bytes) {
    std::vector<Line> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.push_back({std::string(bytes.substr(start)), ""});
            break;
        }
        const std::size_t eol = bytes.substr(end, 2) == CRLF ? 2 : 1;
        lines.push_back({std::string(bytes.substr(start, end - start)), std::string(bytes.substr(end, eol))});
        start = end + eol;
    }
    return lines;
}

std::string detail::join(const std::vector<Line>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out += lines[i].body;
        // A lone CR that an edit put before an empty LF-ended line would merge with it into one CR LF,
        // and the empty line would be gone; such a CR is written as CR LF. split() never gives this
        // pair, so joining what it cut still gives the bytes back.
        const bool merges = lines[i].eol == "\r" && i + 1 < lines.size() && lines[i + 1].body.empty() &&
                            lines[i + 1].eol.starts_with('\n');
        out += merges ? std::string(CRLF) : lines[i].eol;
    }
    return out;
}

std::string detail::ours(std::string_view spelling) {
    return std::string(spelling) + ": " + std::string(DISABLED);
}

EngagePlan detail::engage_content(const std::optional<std::string>& bytes, const ShippedMap& shipped,
                                  const FileEntry& old, bool complete) {
    EngagePlan plan;
    if (bytes) plan.entry = old;  // A file that is gone takes whatever the record said about it along.
    std::vector<Line> lines = detail::split(bytes.value_or(""));
    for (const auto& [key, spelling] : shipped)
        _engage_addon(lines, key, spelling, plan.entry, plan.player_disabled);
    if (complete) {
        // Only a complete map can tell that an addon is no longer shipped; an incomplete one keeps its lines.
        for (auto it = plan.entry.owned.begin(); it != plan.entry.owned.end();) {
            if (shipped.contains(it->first)) {
                ++it;
                continue;
            }
            detail::restore(lines, it->first, it->second);
            it = plan.entry.owned.erase(it);
        }
    }
    std::string joined = detail::join(lines);
    if (!bytes && !joined.empty()) plan.entry.created = true;
    if (joined != bytes.value_or("")) plan.content = std::move(joined);
    return plan;
}

void detail::restore(std::vector<Line>& lines, std::string_view key,
                     const std::vector<std::string>& displaced) {
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (_is_state(lines[i], key, DISABLED)) found.push_back(i);
    if (found.empty()) return;
    std::vector<Line> restored;
    for (const std::string& body : displaced) restored.push_back({body, std::string(CRLF)});
    if (!restored.empty()) restored.back().eol = lines[found.front()].eol;
    for (std::size_t k = found.size(); k-- > 1;)
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(found[k]));
    const auto at = lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(found.front()));
    lines.insert(at, restored.begin(), restored.end());
}

ReleasePlan detail::release_content(std::string_view bytes, const FileEntry& entry) {
    std::vector<Line> lines = detail::split(bytes);
    for (const auto& [key, displaced] : entry.owned) detail::restore(lines, key, displaced);
    std::string joined = detail::join(lines);
    if (entry.created && _only_ascii_space(joined)) return {ReleasePlan::Action::Delete, {}};
    if (joined == bytes) return {};
    return {ReleasePlan::Action::Write, std::move(joined)};
}

}  // namespace vtl::core::guards
