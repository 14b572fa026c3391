/*
 * Turns typed proxy text into one canonical address, or refuses it with a sentence the player can
 * act on. The text is cut from the left: scheme, then host, then port, each checked before the
 * next is read. The result is rebuilt from the checked pieces, so equal proxies typed differently
 * come out alike. The second function cuts the scheme off such a result and checks nothing.
 */
#include "platform/proxy.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>

namespace vtl::platform {
namespace {

// The forms the client takes, as a refusal ends.
std::string _form(bool socks) {
    return socks ? "Give the proxy as http://HOST:PORT or socks5://HOST:PORT."
                 : "Give the proxy as http://HOST:PORT.";
}

std::string _lower(std::string_view text) {
    std::string out(text);
    // tolower is undefined for negative values, hence the unsigned char parameter.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool _name_character(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

// A host name or IPv4 address: labels of letters, digits, "-" and "_" between dots.
bool _host_name(std::string_view host) {
    // 253 characters is the longest a DNS name can be in text form.
    if (host.empty() || host.size() > 253 || host.front() == '.' || host.back() == '.') return false;
    if (host.find("..") != host.npos) return false;
    return std::all_of(host.begin(), host.end(), _name_character);
}

// The inside of a bracketed IPv6 address: hexadecimal digits, ":" and dots (an embedded IPv4 tail).
bool _ipv6(std::string_view inside) {
    // Only the characters are checked, not the grouping; two are enough because "::" is an
    // address.
    return inside.size() >= 2 && inside.find(':') != inside.npos &&
           std::all_of(inside.begin(), inside.end(),
                       [](unsigned char c) { return std::isxdigit(c) || c == ':' || c == '.'; });
}

std::string_view _trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

}  // namespace

std::string proxy_address(std::string_view text, bool socks) {
    // Throws every time, so the code below each call may rely on the condition it tested.
    const auto refuse = [socks](const std::string& why) {
        throw std::invalid_argument(why + " " + _form(socks));
    };
    text = _trimmed(text);
    if (text.empty()) return {};
    const auto scheme_end = text.find("://");
    if (scheme_end == text.npos) refuse("The proxy address has no scheme.");
    const std::string scheme = _lower(text.substr(0, scheme_end));
    if (scheme != "http" && scheme != "socks5")
        refuse("The proxy address starts with " + scheme + "://, which the launcher cannot use (only " +
               (socks ? "http:// and socks5://)." : "http://)."));
    // Thrown without refuse(), since this sentence already ends with its own advice.
    if (scheme == "socks5" && !socks)
        throw std::invalid_argument(
            "This system's downloads cannot go through a SOCKS5 proxy. Give an http:// proxy, or leave the "
            "proxy empty to follow the system's settings.");
    std::string_view rest = text.substr(scheme_end + 3);
    if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    // Anything before an "@" is a name and password: never stored, so never repeated either.
    if (rest.find('@') != rest.npos)
        throw std::invalid_argument(
            "The proxy address holds a name and password, which the launcher does not keep. Give the proxy "
            "as " +
            scheme + "://HOST:PORT, without them.");
    if (rest.find_first_of("/?#") != rest.npos)
        refuse("The proxy address has more after the port than a proxy takes.");
    std::string_view host;
    std::string_view port;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == rest.npos || !_ipv6(rest.substr(1, close - 1)))
            refuse("The proxy's host is not a valid IPv6 address.");
        // The brackets stay in the host. For "[::1]:8080" close is 4, the host is "[::1]" and the
        // port starts at 6.
        host = rest.substr(0, close + 1);
        if (close + 1 == rest.size() || rest[close + 1] != ':') refuse("The proxy address has no port.");
        port = rest.substr(close + 2);
    } else {
        // The last colon splits, so an unbracketed "::1:80" gives the host "::1", which _host_name
        // refuses for its colons.
        const auto colon = rest.rfind(':');
        if (colon == rest.npos) refuse("The proxy address has no port.");
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (host.empty()) refuse("The proxy address has no host.");
        if (!_host_name(host)) refuse("The proxy's host \"" + std::string(host) + "\" is not a host name.");
    }
    unsigned number = 0;
    // from_chars takes no blanks or plus sign and reports overflow; comparing end with the port's
    // end refuses a tail, as in "80a".
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (port.empty() || error != std::errc() || end != port.data() + port.size() || number == 0 ||
        number > 65535)
        refuse("The proxy's port must be a number from 1 to 65535.");
    return scheme + "://" + _lower(host) + ":" + std::to_string(number);
}

std::string proxy_host_port(std::string_view address) {
    const auto scheme_end = address.find("://");
    return std::string(scheme_end == address.npos ? address : address.substr(scheme_end + 3));
}

}  // namespace vtl::platform
