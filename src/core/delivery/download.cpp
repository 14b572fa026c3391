#include "core/delivery/download.h"

#include "platform/sha256.h"

namespace vtl::core::delivery {

std::string download_checked(const platform::HttpRequest& request, const DownloadChecks& checks,
                             const std::function<void(std::string_view block)>& sink) {
    platform::Sha256 digest;
    std::uint64_t received = 0;
    std::uint64_t reported = 0;
    platform::http_get_blocks(
        request,
        [&](std::optional<std::uint64_t> length) {
            if (length && *length > checks.max_bytes) checks.too_large();
            if (checks.on_length) checks.on_length(length);
        },
        [&](std::string_view block) {
            if (block.size() > checks.max_bytes - received) checks.too_large();
            sink(block);
            digest.update(block);
            received += block.size();
            if (request.limit) request.limit->take(block.size(), request.cancel);
            if (checks.progress && received - reported >= checks.progress_every) {
                reported = received - received % checks.progress_every;
                checks.progress(received);
            }
        });
    if (checks.progress && reported != received) checks.progress(received);
    return platform::to_hex(digest.finish());
}

std::string get_at_most(const platform::HttpRequest& request, std::uint64_t max_bytes,
                        const std::function<void()>& too_large) {
    std::string body;
    download_checked(request, {max_bytes, too_large}, [&](std::string_view block) { body.append(block); });
    return body;
}

}  // namespace vtl::core::delivery
