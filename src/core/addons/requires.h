// What catalogue addons require of each other: the `requires` field of an entry (ids of other entries),
// the order in which an addon and what it requires are installed, and which installed addons need one.
// Pure functions over the catalogue and the state; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/addons/catalogue.h"
#include "core/addons/install.h"
#include "core/addons/state.h"

namespace vtl::core::addons {

/// The ids an entry requires, as published (texts of its `requires` list; anything else left out).
std::vector<std::string> requires_of(const Entry& entry);

/// The entry `id` and everything it requires, directly or not, each once, every addon after what it
/// requires. Throws AddonError when `id` or something it requires is not in the catalogue, or when
/// the requirements go round in a circle.
std::vector<Entry> install_order(const std::vector<Entry>& catalogue, std::string_view id);

/// The names of the installed addons (in the state) whose catalogue entries require `id`, sorted.
std::vector<std::string> needed_by(const std::vector<Entry>& catalogue, const State& state,
                                   std::string_view id);

/// Refuses (AddonError) the removal of `id` while installed addons need it, naming them. Nothing else.
void check_removable(const std::vector<Entry>& catalogue, const State& state, std::string_view id);

}  // namespace vtl::core::addons
