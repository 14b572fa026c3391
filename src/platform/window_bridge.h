// The page's side of the launcher window, written once for both toolkits: the script put into the page
// before its own (`window.vantorel.call(op, args)` as a promise, `window.vantorel.drag()`, and the
// resizing edges), the reading of each message the page posts ({id, op, args} for a call, {drag} and
// {resize} for the window), the call threads, and the answers ({id, ok, value | error}). A window
// supplies only how a message travels: how the script posts one, how an answer reaches the page, and
// what a move or a resize does. Any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/window.h"

namespace vtl::platform {

/// A message from the page longer than this is outside input beyond reason: it is refused unread.
inline constexpr std::size_t PAGE_MESSAGE_LIMIT = 8 * 1024 * 1024;

/// How the script and the toolkit exchange messages, as two pieces of script.
struct PageTransport {
    // An expression: a function of one message object that posts it to the host, or null when the
    // host cannot be reached from this page (then the page gets no bridge).
    std::string_view send;
    // Statements that pass every answer object the host sends to `receive(answer)`.
    std::string_view listen;
};

/// The script that defines the page's bridge over `transport`; it runs before the page's own script.
std::string page_bridge_script(const PageTransport& transport);

/// What the page bridge needs of the window.
struct PageHost {
    CallHandler on_call;
    // Hands an answer (JSON text) to the page; called from the call threads.
    std::function<void(std::string answer)> deliver;
    // The page asks to move the window, or to resize it from an edge ("n", "ne", ... "nw"); called on
    // the thread that received the message.
    std::function<void()> move;
    std::function<void(std::string_view edge)> resize;
};

/// Serves one message the page posted (JSON text): a call runs on a thread of its own, which owns
/// `host`, and its answer goes through host->deliver; a call that cannot be read is answered with an
/// error at once; a move or resize request goes to the host; anything else, or a message over
/// PAGE_MESSAGE_LIMIT, is dropped. Never throws.
void serve_page_message(const std::shared_ptr<const PageHost>& host, std::string_view text) noexcept;

}  // namespace vtl::platform
