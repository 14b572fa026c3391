// The texts the bridge builds: for the player, byte counts, the notes of the UI valve and the
// launch-time guards and the space an install asks for; for the error stream, failures as
// "{kind}: {message}". Any thread.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "core/guards/guard.h"
#include "core/guards/valve.h"

namespace vtl::app::texts {

/// A byte count for the player: "1023 B", "1.5 KB", ... up to "TB", one decimal above bytes.
std::string fmt(std::uint64_t bytes);
/// The player's summary of a valve run.
std::string valve_note(const core::guards::ValveReport& report);
/// What went wrong in a valve run, every failure named, and what to do; empty when nothing did.
std::string valve_failure(const core::guards::ValveReport& report);
/// The player's summary of the launch-time guards, every failure named.
std::string ui_note(const core::guards::GuardReport& report);
/// The bytes an install needs: the manifest's total plus 2 %, or 39,780,000,000 without a manifest.
std::uint64_t space_needed(std::optional<std::uint64_t> manifest_bytes);

/// Why a document from the realm's download server at `base` (`what`: "the game's file list") did not
/// come, for the player: a server that cannot be reached (no connection, a time-out, TLS), one that
/// answered with an error status, or one whose document cannot be read, comes without the realm's
/// signature or with one that is not the realm's, or has expired (core::delivery::EXPIRED).
std::string cdn_failure(const std::exception& e, std::string_view what, std::string_view base);

/// The player's sentence for a fault the launcher has no words of its own for (a bug, or a failure of a
/// lower layer nobody foresaw): its kind and message go to the detail or the error stream, never here.
inline constexpr std::string_view UNFORESEEN =
    "The launcher stopped on a fault of its own. Try again; if it keeps happening, tell the realm what "
    "the launcher's details say.";
/// The same for a call from the page that failed that way.
inline constexpr std::string_view UNFORESEEN_CALL =
    "The launcher could not do that because of a fault of its own. Try again; if it keeps happening, "
    "tell the realm.";

/// The player's sentence for a failure of a call from the page: our own errors' sentences as they stand,
/// a disk with no room left as such (naming the folder when the failure names a path); anything else is
/// UNFORESEEN_CALL, its kind and message written to the error stream under `where`.
std::string for_player(std::string_view where, const std::exception& e);

/// A failure as "{kind}: {message}", whatever its kind.
std::string kind_message(const std::exception& e);
/// Writes "{where}: {kind}: {message}" to the error stream; never fails.
void trace(std::string_view where, const std::exception& e) noexcept;

}  // namespace vtl::app::texts
