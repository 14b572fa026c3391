/*
 * Fetches one addon archive into memory and returns it only when its SHA-256 equals the entry's.
 * download takes its byte limit from size_cap and hands delivery::download_checked a set of
 * callbacks that share the body, the expected total and the limit by reference. _too_long and
 * _not_sent word the failures for the player.
 */
#include "core/addons/download.h"

#include <algorithm>

#include "base/errors.h"
#include "base/text.h"
#include "core/delivery/download.h"
#include "platform/http.h"

namespace vtl::core::addons {
namespace {

// What to do when the realm's copy of an addon is not what its catalogue says.
constexpr std::string_view RETRY_OR_TELL = "Try again later; if it keeps failing, tell the realm.";

AddonError _too_long(const Entry& entry, std::uint64_t cap) {
    return AddonError(
        shown_name(entry) + " was not installed: its download grew past " + std::to_string(cap) +
        " bytes, far more than the catalogue says it is, so it was stopped. " + std::string(RETRY_OR_TELL));
}

// The realm's server did not hand the archive over: out of reach (no answer, a time-out, a transfer cut
// short, a certificate not trusted) or an error status.
AddonError _not_sent(const Entry& entry, const platform::HttpError& e) {
    // A status of zero means that no HTTP answer arrived at all, so the advice concerns the
    // connection and not the realm.
    if (!e.status())
        return AddonError(shown_name(entry) +
                          " was not installed: the realm's download server cannot be reached. Check your "
                          "internet connection, then try again.");
    return AddonError(shown_name(entry) +
                      " was not installed: the realm's download server did not send it (HTTP " +
                      std::to_string(e.status()) + "). " + std::string(RETRY_OR_TELL));
}

}  // namespace

std::uint64_t size_cap(const Entry& entry, std::uint64_t ceiling) {
    constexpr std::uint64_t SLACK = 1024 * 1024;
    // With a ceiling of 256 MiB, a size of 10 MiB gives 21 MiB, while 200 MiB is past half the
    // ceiling and gives the ceiling. Comparing with the half also keeps the doubling below from
    // overflowing.
    if (!entry.size || *entry.size >= ceiling / 2) return ceiling;  // twice the size reaches it anyway
    return std::min(2 * *entry.size + SLACK, ceiling);
}

std::string download(const Entry& entry, const Progress& progress, const DownloadOptions& options) {
    if (entry.sha256.empty())
        throw AddonError(entry.id +
                         ": the catalogue gives no SHA-256 digest to check the archive against, so it "
                         "is not downloaded.");
    const std::uint64_t cap = size_cap(entry, options.ceiling);
    std::string body;
    std::uint64_t total = entry.size.value_or(0);
    // The callbacks refer to locals of this function, so the checks must not be used after it
    // returns.
    const delivery::DownloadChecks checks{
        .max_bytes = cap,
        .too_large = [&] { throw _too_long(entry, cap); },
        .on_length =
            [&](std::optional<std::uint64_t> length) {
                // A missing or zero length leaves the catalogue's size as the expected total.
                if (length && *length > 0) total = *length;
                // Reserving no more than the cap keeps a wrong Content-Length from claiming memory
                // that the download could never fill. With no known total, one block is reserved.
                body.reserve(static_cast<std::size_t>(std::min(total ? total : BLOCK, cap)));
            },
        .progress =
            [&](std::uint64_t received) {
                if (progress) progress(received, total);
            },
        .progress_every = BLOCK};
    std::string got;
    try {
        got = delivery::download_checked(options.endpoint.download(entry.url), checks,
                                         [&](std::string_view block) { body += block; });
    } catch (const platform::HttpError& e) {
        throw _not_sent(entry, e);
    }
    // The catalogue may write its digest in capitals, so that side is lowered before the two are
    // compared.
    if (got != ascii_lower(entry.sha256))
        throw AddonError(shown_name(entry) +
                         " was not installed: its download does not match the catalogue (expected " +
                         entry.sha256.substr(0, 12) + ", got " + got.substr(0, 12) +
                         "), so it may be damaged. " + std::string(RETRY_OR_TELL));
    return body;
}

}  // namespace vtl::core::addons
