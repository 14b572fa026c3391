// The player's settings as the page changes them: one setting at a time, each value checked against
// the type the setting holds; the UI valve switch; forgetting the password. The page's call threads.
#pragma once

#include <memory>
#include <string_view>

#include "app/shared.h"
#include "base/json.h"

namespace vtl::app {

/// Stores `value` under the setting `key` and saves the settings; {ok: false, error} for a setting the
/// page may not set or a value it may not hold.
vtl::Value set_setting(const std::shared_ptr<Api::Shared>& shared, std::string_view key,
                       const vtl::Value& value);
/// Turns the UI valve on or off, and makes the game folder follow at once when the game is installed.
vtl::Value set_ui_valve(const std::shared_ptr<Api::Shared>& shared, bool on);
/// Forgets the stored password, and the remember and autologin choices with it.
vtl::Value forget_password(const std::shared_ptr<Api::Shared>& shared);

}  // namespace vtl::app
