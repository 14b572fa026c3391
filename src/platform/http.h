// HTTPS GET for the launcher's downloads, certificates always verified, redirects followed, through the
// system's proxy settings or a proxy the request names. http_get and http_get_blocks make one request on a
// connection of their own and are safe to call from any thread; an HttpSession keeps its connections open for
// the requests after it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "base/cancel.h"
#include "base/errors.h"
#include "base/rate_limit.h"

namespace vtl::platform {

/// A failed request: what() is the failure as the HTTP client words it; for an HTTP error status,
/// its code and reason ("404 Not Found").
class HttpError final : public Failure {
public:
    /// `status` is the server's HTTP status when it answered with an error status, else 0. `proxy`: the
    /// request's proxy (host and port) when the failure was the proxy's (it could not be reached or
    /// would not pass the request on), else empty.
    explicit HttpError(const std::string& text, int status = 0, std::string proxy = {})
        : Failure(text), m_status(status), m_proxy(std::move(proxy)) {}
    std::string_view kind() const noexcept override { return "NetworkError"; }
    /// The error status the server answered with; 0 when no answer came (unreachable, time-out, TLS).
    int status() const noexcept { return m_status; }
    /// The proxy (host:port) that failed the request; empty when the failure was not the proxy's.
    const std::string& proxy() const noexcept { return m_proxy; }

private:
    int m_status = 0;
    std::string m_proxy;
};

struct HttpRequest {
    std::string url;                   // https:// only; redirects must stay on https:// too
    std::string user_agent;            // the one header added to what the client sends by itself
    std::chrono::seconds timeout{30};  // for connecting, and for each wait for more of the answer
    // Extra trust anchors (a PEM file) accepted beside the system's store, for test servers. Empty:
    // the system's store alone. Certificate verification itself cannot be switched off.
    std::filesystem::path ca_file;
    // When given, a set flag ends the transfer, even one that waits for the server, within about a
    // second, and the call throws Cancelled.
    const CancelFlag* cancel = nullptr;
    // The limit this transfer shares with others; null: none. The functions here do not apply it:
    // the reader of the blocks counts them (core::delivery's checked download and chunk source).
    RateLimit* limit = nullptr;
    // The proxy every connection of the request goes through: "http://HOST:PORT" (a CONNECT tunnel) or
    // "socks5://HOST:PORT", as proxy_address() (platform/proxy.h) gives it. Empty: the system's proxy
    // settings (Linux: the https_proxy, all_proxy and no_proxy environment variables; Windows:
    // WinHTTP's automatic proxy).
    std::string proxy = {};
};

/// True when this system's HTTP client can go through a SOCKS5 proxy (WinHTTP cannot).
bool socks_proxy_supported() noexcept;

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

/// A series of requests that keeps its connections open: a request to a host the session has talked
/// to before goes over the same connection while the server keeps it, without a new TLS handshake.
/// One request at a time; the session may pass from thread to thread between requests.
class HttpSession {
public:
    HttpSession();
    ~HttpSession();
    HttpSession(HttpSession&&) noexcept;
    HttpSession& operator=(HttpSession&&) noexcept;

    /// Does what http_get_blocks does, over the session's open connection when there is one.
    void get_blocks(const HttpRequest& request,
                    const std::function<void(std::optional<std::uint64_t> length)>& on_length,
                    const std::function<void(std::string_view block)>& on_block);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace vtl::platform
