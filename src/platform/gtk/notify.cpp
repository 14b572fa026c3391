// The desktop notification over GIO's D-Bus client. A connection of its own for each notification, made
// from the session bus's address as it stands (so that nothing is started to find one: the window's
// start names an absent socket when there is no bus), and closed after the one call.
#include "platform/notify.h"

#include <gio/gio.h>

#include <string>

namespace vtl::platform {
namespace {

// How long the notification service may take to answer.
constexpr int ANSWER_MS = 5000;

}  // namespace

bool notify_desktop(std::string_view text) noexcept {
    try {
        const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
        if (!address || !*address) return false;
        GError* error = nullptr;
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!bus) {
            g_clear_error(&error);
            return false;
        }
        const std::string body(text);
        // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout)
        GVariant* answer = g_dbus_connection_call_sync(
            bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
            "org.freedesktop.Notifications", "Notify",
            g_variant_new("(susssasa{sv}i)", "Vantorel", 0u, "", "Vantorel", body.c_str(), nullptr, nullptr,
                          -1),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, ANSWER_MS, nullptr, &error);
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
        if (!answer) {
            g_clear_error(&error);
            return false;
        }
        g_variant_unref(answer);
        return true;
    } catch (...) {
        return false;  // out of memory for the text
    }
}

}  // namespace vtl::platform
