// Feeds one page message to the bridge dispatch, the way the fuzz target and the kept-input regression
// test both do: the bridge must answer with a result or a failed call that says why, and never throw.
#pragma once

#include <filesystem>
#include <string_view>

#include "app/api.h"

namespace vtl::test {

/// A bridge on a machine of its own: every server address is 127.0.0.1 port 1 (nothing listens there),
/// and the per-user data folder must already point below `scratch`.
std::unique_ptr<app::Api> probe_bridge(const std::filesystem::path& scratch);

/// The operations probe_api calls. Those that start processes, open folders or windows, or run a job
/// (play, elevate, open_*, adopt, install, update, repair, update_launcher, close, minimize) are left out.
const std::vector<std::string>& probed_operations();

/// Input: one byte choosing the operation (from 0xF0 on, the rest up to a NUL is the operation's name
/// as sent), then the arguments as JSON text (a list is the argument list, any other value the one
/// argument; text that is not JSON is one text argument). A path given as install_root, or to inspect or
/// validate, is put below `scratch` with each ".." broken up, so that the valve never works on a folder
/// outside it. Also checks the version comparison
/// the launcher feed is read with on the message's texts.
void probe_api(app::Api& api, std::string_view bytes, const std::filesystem::path& scratch);

}  // namespace vtl::test
