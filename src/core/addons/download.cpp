/*
 * Collects an archive in memory while hashing it, and returns it only when the digest equals the
 * catalogue's. The header callback sets the expected total and refuses an announced excess, and
 * the block callback enforces the same cap on what really arrives.
 */
#include "core/addons/download.h"

#include <algorithm>

#include "base/errors.h"
#include "base/text.h"
#include "platform/http.h"
#include "platform/sha256.h"

namespace vtl::core::addons {
namespace {

AddonError _too_long(const Entry& entry, std::uint64_t cap) {
    return AddonError(entry.id + ": the download is longer than the " + std::to_string(cap) +
                      " bytes the catalogue allows, so it was stopped.");
}

}  // namespace

std::string download(const Entry& entry, const Progress& progress, const DownloadOptions& options) {
    if (entry.sha256.empty())
        throw AddonError(entry.id +
                         ": the catalogue gives no SHA-256 digest to check the archive against, so it "
                         "is not downloaded.");
    // A published size can lower the ceiling but not raise it.
    const std::uint64_t cap = entry.size ? std::min(*entry.size, options.ceiling) : options.ceiling;
    std::string body;
    std::uint64_t total = entry.size.value_or(0);
    std::uint64_t reported = 0;
    platform::Sha256 digest;
    platform::http_get_blocks(
        platform::HttpRequest{entry.url, std::string(UA), options.timeout, options.ca_file},
        [&](std::optional<std::uint64_t> length) {
            if (length && *length > 0) total = *length;
            if (length && *length > cap) throw _too_long(entry, cap);
            // The reservation is bounded by the cap, and starts at one BLOCK when no total is
            // known.
            body.reserve(static_cast<std::size_t>(std::min(total ? total : BLOCK, cap)));
        },
        [&](std::string_view block) {
            // Subtracting cannot wrap, because this test keeps body.size() at or below cap; adding
            // the sizes first could overflow.
            if (block.size() > cap - body.size()) throw _too_long(entry, cap);
            body += block;
            digest.update(block);
            if (progress && body.size() - reported >= BLOCK) {
                // Rounded down to a BLOCK multiple: after 300000 bytes it holds 262144, so the
                // next report is due at 524288.
                reported = body.size() - body.size() % BLOCK;
                progress(body.size(), total);
            }
        });
    if (progress && reported != body.size()) progress(body.size(), total);
    const std::string got = platform::to_hex(digest.finish());
    // Lower-cased because the catalogue may publish its hex digits in either case.
    if (got != ascii_lower(entry.sha256))
        throw AddonError(entry.id + ": download does not match the catalogue (expected " +
                         entry.sha256.substr(0, 12) + ", got " + got.substr(0, 12) + ")");
    return body;
}

}  // namespace vtl::core::addons
