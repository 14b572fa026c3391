// The launcher's own update: reading the launcher feed (with its optional publisher's signature), the
// offer it makes, and the download of the new launcher's setup program, checked against the feed's
// digest before anything runs it. Stateless; called from the bridge's call threads and its job worker.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/json.h"
#include "core/delivery/signed_document.h"
#include "platform/http.h"

namespace vtl::core::delivery {

/// The arguments the setup program is started with: silent, no restart, relaunch the launcher.
inline const std::vector<std::string> SETUP_ARGS = {"/VERYSILENT", "/NORESTART", "/SUPPRESSMSGBOXES",
                                                    "/relaunch=1"};
/// The file name the setup program is downloaded under.
inline constexpr std::string_view LAUNCHER_DOWNLOAD = "VantorelSetup-update.exe";

/// A launcher feed that arrived but is not UTF-8 JSON, or is larger or deeper than a feed can be.
class FeedError final : public Failure {
public:
    using Failure::Failure;
    std::string_view kind() const noexcept override { return "JsonError"; }
};

/// A launcher update that cannot go ahead: a feed member that cannot be read, a download that does not
/// match its digest, no folder to download into. Its text is the player's sentence.
class LauncherUpdateError final : public Error {
public:
    using Error::Error;
    std::string_view kind() const noexcept override { return "LauncherUpdateError"; }
};

/// The launcher feed at `request.url`. With a `public_key` (64 hex digits) the feed is taken only with
/// a valid Ed25519 signature of its exact bytes beside it (see check_signature); a feed whose `expires`
/// has passed is refused. Throws FeedError, SignatureError, ExpiredError, ExpiryError, or what
/// platform::http_get throws.
vtl::Value fetch_feed(const platform::HttpRequest& request, std::string_view public_key);

/// A feed member read as version text: text as it is, a number as its text, anything else empty.
std::string version_text(const vtl::Value* member);

/// True when `candidate` is a later version than `current`, compared as numbers joined by dots; false
/// when either cannot be read.
bool newer(std::string_view candidate, std::string_view current);

/// What a launcher feed offers.
struct LauncherOffer {
    std::string url;
    std::string sha256;
    std::string version;
    std::uint64_t size = 0;  // 0 when the feed gives none
};

/// The offer of `feed`; members it lacks are empty. Throws LauncherUpdateError when its size is not a
/// whole number.
LauncherOffer offer_of(const vtl::Value& feed);

/// Downloads the program at `request.url` into a folder made anew for it inside `temp` (readable by
/// this user alone, so nothing of another user's can stand where it is written), checks it against
/// `sha256` (hexadecimal) and answers its path, runnable. `progress` gets the bytes received so far and
/// the average rate since the start; it may throw (Cancelled, to stop) and its exception passes through.
/// A download longer than `size` (the feed's; 0: unknown, then MAX_LAUNCHER_BYTES) is refused as soon as
/// it is, with LauncherUpdateError. A download that does not match is removed, and LauncherUpdateError
/// says so; else fails as platform::http_get_blocks does. Whatever way it fails, its folder goes with it.
std::filesystem::path download_launcher(
    const platform::HttpRequest& request, std::string_view sha256, std::uint64_t size,
    const std::filesystem::path& temp,
    const std::function<void(std::uint64_t received, double rate)>& progress);

/// Removes a download that download_launcher answered, with the folder it made for it. Never throws.
void discard_download(const std::filesystem::path& file) noexcept;

/// The longest download of a launcher whose feed gives no size: no setup program is anywhere near it.
inline constexpr std::uint64_t MAX_LAUNCHER_BYTES = 1ull << 30;

/// Removes the folders that earlier launcher updates left in `temp`: each holds the setup program,
/// which was still running when the launcher that downloaded it ended. Only folders of the download's
/// own form ("vantorel-update-" and 16 hexadecimal digits) holding nothing but LAUNCHER_DOWNLOAD go; a
/// setup program still running stays. Never throws.
void remove_old_downloads(const std::filesystem::path& temp) noexcept;

/// Starts the downloaded setup program `file` with SETUP_ARGS, detached, in its own folder.
void start_setup(const std::filesystem::path& file);

}  // namespace vtl::core::delivery
