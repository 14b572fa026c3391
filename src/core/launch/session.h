// The autologin session carrier: the loose file the realm's login script reads the credentials from,
// written just before the client starts and scrubbed off the disk once the client has had it. Plain
// functions; the strip thread owns everything it touches.
#pragma once

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace vtl::core::launch {

// The client cannot log in from its command line; the realm's login script reads the credentials from
// a loose file (the session file) or, as a fallback, from a CVar, and empties both before it logs in.
// The launcher writes only the file, removes both before every start, and removes both again once the
// client has had them.

/// The Config.wtf carrier: never written by the launcher, always removed when found.
inline constexpr std::string_view SESSION_CVAR = "vantorelSession";
/// While the client runs, the carriers come off the disk this long after its start.
inline constexpr std::chrono::milliseconds STRIP_AFTER{25'000};
/// How often the strip thread looks whether the client has ended.
inline constexpr std::chrono::milliseconds STRIP_POLL{500};

/// The strip thread's timing; the product keeps the defaults.
struct StripTiming {
    std::chrono::milliseconds after = STRIP_AFTER;
    std::chrono::milliseconds poll = STRIP_POLL;
};

/// install_root\Interface\GlueXML\VantorelSession.lua.
std::filesystem::path session_lua(const std::filesystem::path& install_root);

/// `value` as a Lua string literal that gives back exactly that value and nothing else: backslashes
/// doubled, double quotes escaped, CR and LF removed, other control characters as three-digit decimal
/// escapes. Other characters are kept as they are (the file's encoding turns those outside Latin-1
/// into "?").
namespace detail {
std::string lua_string(std::string_view value);
}  // namespace detail

/// Writes the session file (three lines, CR LF, Latin-1) holding `account` and `password`, creating
/// Interface\GlueXML when missing; an earlier session file is scrubbed first. Answers its path. Throws
/// std::system_error (or filesystem_error); whatever was written is then scrubbed again.
std::filesystem::path write_session_lua(const std::filesystem::path& install_root, std::string_view account,
                                        std::string_view password);

/// Overwrites the session file with spaces, syncs and deletes it; true when it was there and is gone.
/// A link in its place is removed, never written through. Never throws: false when the file is missing
/// or cannot be scrubbed or deleted (it may then remain).
bool clear_session_lua(const std::filesystem::path& install_root) noexcept;

/// Removes both carriers: the session file, and SESSION_CVAR from Config.wtf (rewritten only when it
/// held the CVar). True when either was found and removed. Throws std::system_error (or
/// filesystem_error) when Config.wtf cannot be read or rewritten.
bool remove_session(const std::filesystem::path& install_root);

/// The strip thread's body: removes both carriers at the client's end or `timing.after` after now,
/// whichever comes first, then fulfils `first_removal`; when the client was still running, waits for
/// its end without a time limit and removes both once more, because the client rewrites Config.wtf
/// from memory when it exits. Without a watch the client counts as running and the second removal is
/// left out. Owns everything it touches; never throws (a failure is written to the error stream, and
/// `first_removal` is then broken, which ends its wait as well).
void strip_later(std::filesystem::path install_root, std::optional<platform::Process::Watch> client,
                 StripTiming timing, std::promise<void> first_removal) noexcept;

/// At the launcher's start: a session file that a launcher ended before its strip thread (killed, or
/// the machine stopped) left behind is scrubbed as the strip thread would have. When `timing.after`
/// has passed since it was written (by its file time) it goes at once; otherwise a thread of its own
/// scrubs it at that deadline, unless a newer session file has taken its place by then. The answer is
/// ready once that is done (at once when there is no such file). Never throws.
std::shared_future<void> strip_leftover(const std::filesystem::path& install_root, StripTiming timing = {});

}  // namespace vtl::core::launch
