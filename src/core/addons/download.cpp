#include "core/addons/download.h"

#include <algorithm>

#include "base/errors.h"
#include "base/text.h"
#include "core/delivery/download.h"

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
    const std::uint64_t cap = entry.size ? std::min(*entry.size, options.ceiling) : options.ceiling;
    std::string body;
    std::uint64_t total = entry.size.value_or(0);
    const delivery::DownloadChecks checks{
        .max_bytes = cap,
        .too_large = [&] { throw _too_long(entry, cap); },
        .on_length =
            [&](std::optional<std::uint64_t> length) {
                if (length && *length > 0) total = *length;
                body.reserve(static_cast<std::size_t>(std::min(total ? total : BLOCK, cap)));
            },
        .progress =
            [&](std::uint64_t received) {
                if (progress) progress(received, total);
            },
        .progress_every = BLOCK};
    const std::string got = delivery::download_checked(options.endpoint.download(entry.url), checks,
                                                       [&](std::string_view block) { body += block; });
    if (got != ascii_lower(entry.sha256))
        throw AddonError(entry.id + ": download does not match the catalogue (expected " +
                         entry.sha256.substr(0, 12) + ", got " + got.substr(0, 12) + ")");
    return body;
}

}  // namespace vtl::core::addons
