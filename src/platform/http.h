// HTTPS GET for the launcher's downloads: one request per call on its own connection, certificates
// always verified, redirects followed, the system's proxy settings. Safe to call from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/errors.h"

namespace vtl::platform {

/// A failed request: what() is the failure as the HTTP client words it; for an HTTP error status,
/// its code and reason ("404 Not Found").
class HttpError final : public Failure {
public:
    using Failure::Failure;
    std::string_view kind() const noexcept override { return "NetworkError"; }
};

struct HttpRequest {
    std::string url;                   // https:// only; redirects must stay on https:// too
    std::string user_agent;            // the one header added to what the client sends by itself
    std::chrono::seconds timeout{30};  // for connecting, and for each wait for more of the answer
    // Extra trust anchors (a PEM file) accepted beside the system's store, for test servers. Empty:
    // the system's store alone. Certificate verification itself cannot be switched off.
    std::filesystem::path ca_file;
};

/// Fetches the whole body. Throws HttpError when the host cannot be reached, the server answers with
/// anything but a 2xx status, the time-out expires, or the body ends before its announced length.
std::string http_get(const HttpRequest& request);

/// Fetches the body block by block: `on_length` (may be empty) is called once, before the first block,
/// with the announced Content-Length (nullopt when none was announced); `on_block` then gets the body's
/// blocks in order. Either callback may throw to abandon the transfer; its exception passes through
/// unchanged. Fails like http_get.
void http_get_blocks(const HttpRequest& request,
                     const std::function<void(std::optional<std::uint64_t> length)>& on_length,
                     const std::function<void(std::string_view block)>& on_block);

}  // namespace vtl::platform
