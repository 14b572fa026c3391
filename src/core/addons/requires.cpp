/*
 * Works out what the catalogue's "requires" lists mean for installing and removing.
 * install_order() walks them depth first through _visit() and returns the entries with
 * requirements ahead of whatever needs them, the requested one last. needed_by() looks the other
 * way, from an addon to the installed ones that name it, and check_removable() turns a non-empty
 * answer into a refusal.
 */
#include "core/addons/requires.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/errors.h"

namespace vtl::core::addons {
namespace {

// The first entry wins if an id is listed twice. The pointer refers into `catalogue`, so it holds
// only while that vector is unchanged.
const Entry* _find(const std::vector<Entry>& catalogue, std::string_view id) {
    for (const Entry& entry : catalogue)
        if (entry.id == id) return &entry;
    return nullptr;
}

// Depth first: what `entry` requires goes into `order` before it. `path` is the chain being followed,
// to name a circle.
void _visit(const std::vector<Entry>& catalogue, const Entry& entry, std::vector<std::string>& path,
            std::set<std::string>& done, std::vector<Entry>& order) {
    // An addon required along two branches is placed once: if A requires B and C, and both require
    // D, the order is D, B, C, A.
    if (done.count(entry.id)) return;
    if (std::find(path.begin(), path.end(), entry.id) != path.end()) {
        std::string circle;
        // The circle starts at the first visit of the repeated id, not at the addon asked for:
        // with A, B, C on the path and C requiring B, it reads "B -> C -> B", while the sentence
        // opens with A's name.
        for (auto it = std::find(path.begin(), path.end(), entry.id); it != path.end(); ++it)
            circle += *it + " -> ";
        throw AddonError(shown_name(*_find(catalogue, path.front())) +
                         " was not installed: in the catalogue " + circle + entry.id +
                         " require each other in a circle. Tell the realm.");
    }
    path.push_back(entry.id);
    for (const std::string& needed : requires_of(entry)) {
        const Entry* other = _find(catalogue, needed);
        if (!other)
            throw AddonError(shown_name(*_find(catalogue, path.front())) +
                             " was not installed: it requires " + needed +
                             ", which the catalogue does not list. Tell the realm.");
        _visit(catalogue, *other, path, done, order);
    }
    // Leaving the path keeps a finished branch out of the text of a circle found later.
    path.pop_back();
    done.insert(entry.id);
    order.push_back(entry);
}

}  // namespace

std::vector<std::string> requires_of(const Entry& entry) { return detail::texts(entry.raw.find("requires")); }

std::vector<Entry> install_order(const std::vector<Entry>& catalogue, std::string_view id) {
    const Entry* entry = _find(catalogue, id);
    if (!entry) throw AddonError(std::string(NOT_IN_CATALOGUE));
    std::vector<std::string> path;
    std::set<std::string> done;
    std::vector<Entry> order;
    _visit(catalogue, *entry, path, done, order);
    return order;
}

std::vector<std::string> needed_by(const std::vector<Entry>& catalogue, const State& state,
                                   std::string_view id) {
    std::vector<std::string> names;
    for (const Entry& entry : catalogue) {
        // Only installed addons count, and an addon that lists itself does not block its own
        // removal. Requirements are matched directly, not through a chain.
        if (entry.id == id || !state.count(entry.id)) continue;
        const std::vector<std::string> needs = requires_of(entry);
        if (std::find(needs.begin(), needs.end(), id) != needs.end())
            names.push_back(state.at(entry.id).name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void check_removable(const std::vector<Entry>& catalogue, const State& state, std::string_view id) {
    const std::vector<std::string> needing = needed_by(catalogue, state, id);
    if (needing.empty()) return;
    const auto own = state.find(std::string(id));
    std::string names;
    // Joins the names as "A", "A and B" or "A, B and C".
    for (std::size_t i = 0; i < needing.size(); ++i)
        names += (i == 0 ? "" : i + 1 == needing.size() ? " and " : ", ") + needing[i];
    // Falls back to the id when the addon has no record in the state to take a name from.
    throw AddonError((own != state.end() ? own->second.name : std::string(id)) + " is needed by " + names +
                     ", so it is not removed. Remove " +
                     (needing.size() == 1 ? "that addon" : "those addons") + " first.");
}

}  // namespace vtl::core::addons
