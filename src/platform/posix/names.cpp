// Linux file systems keep letter case, so a name the client asks for in one case (through Wine, which
// ignores it) may stand on disk in another: each component is looked for in its folder's listing.
#include "platform/names.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <system_error>

namespace vtl::platform {
namespace {

namespace fs = std::filesystem;

bool _same_in_any_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// The names in `dir` that are `name` in some letter case, in byte order. Empty when it cannot be listed.
std::vector<std::string> _spellings(const fs::path& dir, const std::string& name) {
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string entry = it->path().filename().string();
        if (_same_in_any_case(entry, name)) found.push_back(std::move(entry));
    }
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

CasePath find_any_case(const fs::path& root, const fs::path& relative) {
    CasePath out{root, {}};
    bool missing = false;
    for (const fs::path& part : relative) {
        const std::string name = part.string();
        if (missing || name.empty() || name == "." || name == ".." || part.has_root_path()) {
            out.path /= part;
            continue;
        }
        std::vector<std::string> spellings = _spellings(out.path, name);
        if (spellings.empty()) {
            missing = true;  // Nothing is inside an entry that is not there.
            out.path /= part;
            continue;
        }
        const auto exact = std::find(spellings.begin(), spellings.end(), name);
        const std::string chosen = exact != spellings.end() ? name : spellings.front();
        for (const std::string& other : spellings)
            if (other != chosen) out.twins.push_back(out.path / other);
        out.path /= chosen;
    }
    return out;
}

// The same choice as find_any_case without looking for twins: a component whose exact name is there is
// taken without listing its folder, so finding a file costs a folder listing only where it is missing or
// spelled otherwise (the installer asks for every file of the client).
fs::path any_case(const fs::path& root, const fs::path& relative) {
    fs::path out = root;
    bool missing = false;
    for (const fs::path& part : relative) {
        const std::string name = part.string();
        std::error_code ec;
        if (missing || name.empty() || name == "." || name == ".." || part.has_root_path() ||
            fs::exists(fs::symlink_status(out / part, ec))) {
            out /= part;
            continue;
        }
        const std::vector<std::string> spellings = _spellings(out, name);
        missing = spellings.empty();
        out /= missing ? name : spellings.front();
    }
    return out;
}

bool names_keep_case() noexcept { return true; }

}  // namespace vtl::platform
