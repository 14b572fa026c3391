// The page's calls by name: the table of every operation the page may call with each one's
// parameters, and the checks of a call's arguments before the operation runs. Any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/api.h"
#include "base/json.h"

namespace vtl::app {

/// Runs the operation `op` of `api` with `args`, as the page calls it. An unknown operation, too many
/// arguments, a missing argument without a default or an argument of the wrong type is a failed call
/// with a message saying so; a failure inside the operation is a failed call with its text. Never
/// throws.
Api::Answer dispatch(Api& api, std::string_view op, const vtl::Array& args) noexcept;

/// The names of every operation the page may call, in the table's order.
std::vector<std::string> operation_names();

}  // namespace vtl::app
