#include "platform/proxy.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace vtl::platform {
namespace {

constexpr const char* FORM = " Give the proxy as http://HOST:PORT or socks5://HOST:PORT.";

struct Case {
    const char* text;
    bool socks;
    const char* address;  // what is taken; null: refused with `refusal`
    std::string refusal = {};
};

TEST(ProxyAddress, TakesSchemeHostAndPortAndRefusesAnythingElseWithASentence) {
    const Case cases[] = {
        {"", true, ""},
        {"   ", true, ""},
        {"http://127.0.0.1:3128", true, "http://127.0.0.1:3128"},
        {" HTTP://Proxy.Example:08080/ ", true, "http://proxy.example:8080"},
        {"socks5://[::1]:1080", true, "socks5://[::1]:1080"},
        {"ftp://gate:21", false, nullptr,
         "The proxy address starts with ftp://, which the launcher cannot use (only http://). Give the proxy "
         "as "
         "http://HOST:PORT."},
        {"socks5://gate:1080", false, nullptr,
         "This system's downloads cannot go through a SOCKS5 proxy. Give an http:// proxy, or leave the "
         "proxy "
         "empty to follow the system's settings."},
        {"proxy.example:3128", true, nullptr, std::string("The proxy address has no scheme.") + FORM},
        {"https://proxy.example:3128", true, nullptr,
         std::string(
             "The proxy address starts with https://, which the launcher cannot use (only http:// and "
             "socks5://).") +
             FORM},
        {"http://proxy.example", true, nullptr, std::string("The proxy address has no port.") + FORM},
        {"http://:3128", true, nullptr, std::string("The proxy address has no host.") + FORM},
        {"http://a b:3128", true, nullptr,
         std::string("The proxy's host \"a b\" is not a host name.") + FORM},
        {"http://[zz]:3128", true, nullptr,
         std::string("The proxy's host is not a valid IPv6 address.") + FORM},
        {"http://proxy:0", true, nullptr,
         std::string("The proxy's port must be a number from 1 to 65535.") + FORM},
        {"http://proxy:65536", true, nullptr,
         std::string("The proxy's port must be a number from 1 to 65535.") + FORM},
        {"http://proxy:3128/path", true, nullptr,
         std::string("The proxy address has more after the port than a proxy takes.") + FORM},
        {"http://ann:s3cret@proxy:3128", true, nullptr,
         "The proxy address holds a name and password, which the launcher does not keep. Give the proxy as "
         "http://HOST:PORT, without them."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.address) {
            EXPECT_EQ(proxy_address(c.text, c.socks), c.address);
            continue;
        }
        try {
            proxy_address(c.text, c.socks);
            ADD_FAILURE() << "taken";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), c.refusal);
            EXPECT_EQ(std::string(e.what()).find("s3cret"), std::string::npos);
        }
    }
    EXPECT_EQ(proxy_host_port("http://127.0.0.1:3128"), "127.0.0.1:3128");
}

}  // namespace
}  // namespace vtl::platform
