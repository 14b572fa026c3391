// One download from the CDN, checked as its bytes arrive: a length cap that abandons a longer body at
// once (so a hostile server costs bounded memory and disk), the SHA-256 of what arrived, progress and
// cancellation. The addon archives, the launcher's setup program and the published documents all come
// through here. Stateless; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http.h"

namespace vtl::core::delivery {

/// What a download checks and reports while it runs.
struct DownloadChecks {
    std::uint64_t max_bytes = 0;
    // Called, and must throw, as soon as the body is known to be longer than max_bytes (by its
    // announced length or by the bytes received so far).
    std::function<void()> too_large;
    // Called after the announced length is known (nullopt: none announced), before the first block.
    std::function<void(std::optional<std::uint64_t> length)> on_length = {};
    // Called with the bytes received so far at least every `progress_every` bytes, and at the end.
    std::function<void(std::uint64_t received)> progress = {};
    std::uint64_t progress_every = 256 * 1024;
};

/// Fetches `request` (its cancel flag, when given, ends the transfer: Cancelled; its limit, when
/// given, holds the transfer back after each block while the transfers sharing it are ahead), hands every
/// block to `sink` in order, and answers the SHA-256 of the whole body in lower-case hexadecimal. Fails as
/// platform::http_get_blocks does, with what `too_large` throws, or with what `sink` throws.
std::string download_checked(const platform::HttpRequest& request, const DownloadChecks& checks,
                             const std::function<void(std::string_view block)>& sink);

/// The body of `request`, abandoned as soon as it is known to be longer than `max_bytes`: `too_large`
/// is then called and must throw. Fails as platform::http_get does.
std::string get_at_most(const platform::HttpRequest& request, std::uint64_t max_bytes,
                        const std::function<void()>& too_large);

}  // namespace vtl::core::delivery
