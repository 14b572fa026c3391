// A desktop notification: the session's notification service shows a short text beside the desktop
// (Linux: org.freedesktop.Notifications on the session's D-Bus). Any thread; it waits for the service.
#pragma once

#include <string_view>

namespace vtl::platform {

/// Shows `text` as a notification from Vantorel; true once the service has taken it. False, at once,
/// without a session bus (none named, or nothing listening there), and false when no service answers
/// within a few seconds or the system has no such service (Windows). Never throws.
bool notify_desktop(std::string_view text) noexcept;

}  // namespace vtl::platform
