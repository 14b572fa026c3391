/*
 * Scans the AddOns folder for addon folders that no state record names and pairs them with
 * catalogue entries. unrecorded() and adopt() share the scan in _list(), so listing and adoption
 * obey the same filters. adopt() turns matches into a record with an empty version and install
 * time 0, and unadopt() erases a record only while it still looks like that. Both hold
 * state_lock() from load to save.
 */
#include "core/addons/unrecorded.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include "base/errors.h"
#include "base/text.h"
#include "core/addons/staging.h"
#include "core/addons/state.h"
#include "core/archive/vtladdons.h"
#include "core/settings/config.h"
#include "platform/tree.h"

namespace vtl::core::addons {
namespace {

namespace fs = std::filesystem;

// Lowers both sides, so a record of "Foo" also covers a folder "foo".
bool _recorded(const State& state, const std::string& folder) {
    const std::string lowered = lower_name(folder);
    for (const auto& [id, record] : state)
        for (const std::string& theirs : record.folders)
            if (lower_name(theirs) == lowered) return true;
    return false;
}

bool _has_toc(const fs::path& folder, const std::string& name) {
    std::error_code ec;
    return fs::is_regular_file(folder / path_from_utf8(name + ".toc"), ec);
}

std::vector<Unrecorded> _list(const fs::path& addons, const State& state, const std::vector<Entry>& entries) {
    std::vector<Unrecorded> out;
    std::error_code ec;
    // A missing or unreadable folder sets `ec` and ends the loop without a throw, keeping what was
    // gathered.
    for (fs::directory_iterator it(addons, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = utf8_of(it->path().filename());
        // Kept apart from `ec`, so one entry with an unreadable status is skipped without ending
        // the scan.
        std::error_code status_ec;
        if (name.empty() || name.front() == '.' || platform::is_link_or_junction(it->path()) ||
            !it->is_directory(status_ec) || detail::is_blizzard(name) ||
            core::archive::is_vantorel_addon(name) || _recorded(state, name))
            continue;
        Unrecorded found{name, {}};
        // The first unrecorded entry in catalogue order wins, and names must match in exact case
        // here.
        for (const Entry& entry : entries)
            if (std::find(entry.folders.begin(), entry.folders.end(), name) != entry.folders.end() &&
                !state.count(entry.id) && _has_toc(it->path(), name)) {
                found.adoptable = entry.id;
                break;
            }
        out.push_back(std::move(found));
    }
    std::sort(out.begin(), out.end(), [](const Unrecorded& a, const Unrecorded& b) {
        return ascii_lower(a.folder) < ascii_lower(b.folder);
    });
    return out;
}

}  // namespace

std::vector<Unrecorded> unrecorded(const fs::path& install_root, const std::vector<Entry>& entries) {
    try {
        if (install_root.empty()) return {};
        return _list(addons_dir(install_root), load_state(), entries);
    } catch (const std::exception&) {
        return {};
    }
}

void adopt(const fs::path& install_root, const Entry& entry) {
    if (!settings::installed(install_root)) throw AddonError(std::string(NO_GAME));
    const auto lock = state_lock();
    State state = load_state();
    if (state.count(entry.id))
        throw AddonError(shown_name(entry) + " is already the catalogue's, so there is nothing to adopt.");
    std::vector<std::string> folders;
    // With this entry alone in the list, a folder that an earlier catalogue entry also names still
    // counts as this one's.
    for (const Unrecorded& u : _list(addons_dir(install_root), state, {entry}))
        if (u.adoptable == entry.id) folders.push_back(u.folder);
    if (folders.empty())
        throw AddonError(shown_name(entry) +
                         ": no folder of its name with its .toc is in the AddOns folder, so "
                         "there is nothing to adopt.");
    // _list() sorts without case ("a", "B"), while a record keeps plain byte order ("B", "a").
    std::sort(folders.begin(), folders.end());
    state[entry.id] = Record{entry.name.empty() ? entry.id : entry.name, "", folders, {}, 0};
    save_state(state);
}

void unadopt(std::string_view id) {
    const auto lock = state_lock();
    State state = load_state();
    const auto found = state.find(std::string(id));
    // An unknown id is no error; a version or an install time shows a later install, whose record
    // stays.
    if (found == state.end() || !found->second.version.empty() || found->second.installed != 0) return;
    state.erase(found);
    save_state(state);
}

}  // namespace vtl::core::addons
