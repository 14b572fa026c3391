// The proxy a player names for the launcher's downloads, read as carefully as any other input: the
// scheme, the host and the port, nothing more. Pure text; any thread.
#pragma once

#include <string>
#include <string_view>

namespace vtl::platform {

/// The proxy `text` names in the form HttpRequest::proxy takes: "http://HOST:PORT" or
/// "socks5://HOST:PORT", the scheme in lower case, HOST a name, an IPv4 address or a bracketed IPv6
/// address. Blanks around the text are dropped, and so is one "/" after the port; empty text stays
/// empty (the system's settings). `socks` false: the client has no SOCKS5, and such a proxy is
/// refused. Throws std::invalid_argument with a sentence that ends with what to do, for another
/// scheme, no host, no port or one out of range, or a name and password (the launcher keeps none; the
/// sentence never repeats them).
std::string proxy_address(std::string_view text, bool socks);

/// "HOST:PORT" of an address proxy_address() gave: how a sentence names the proxy.
std::string proxy_host_port(std::string_view address);

}  // namespace vtl::platform
