#include "tools/source.h"

#include <memory>
#include <stdexcept>

#include "base/text.h"
#include "platform/http.h"
#include "platform/proxy.h"

namespace vtl::tools {

Published make_source(const std::string& source, const SourceOptions& options) {
    // rfind with position 0 can match only at the start, so this is a prefix test. It is
    // case-sensitive.
    if (source.rfind("https://", 0) == 0) {
        core::settings::Endpoint endpoint;
        endpoint.base = source;
        endpoint.ca_file = path_from_utf8(options.ca_file);
        endpoint.mirrors = options.mirrors;
        for (const std::string& mirror : options.mirrors)
            if (mirror.rfind("https://", 0) != 0)
                throw std::invalid_argument("--mirror takes an https:// URL");
        // 0 means no limit and leaves endpoint.limit as the Endpoint was constructed.
        if (options.limit_rate != 0) endpoint.limit = std::make_shared<RateLimit>(options.limit_rate);
        if (!options.proxy.empty())
            endpoint.proxy = std::make_shared<core::settings::ProxyChoice>(
                platform::proxy_address(options.proxy, platform::socks_proxy_supported()));
        if (!options.public_key.empty()) {
            const auto key = bytes_of_hex(options.public_key);
            // The decoded size rules out short or long keys. The comparison with the lower-cased
            // text also refuses digits such as "AB", since the key is passed on as text, not as
            // bytes.
            if (!key || key->size() != 32 || ascii_lower(options.public_key) != options.public_key)
                throw std::invalid_argument("--publisher-key takes 64 lower-case hexadecimal digits");
            endpoint.public_key = options.public_key;
        }
        return core::delivery::open_https(endpoint);
    }
    // Downloads are never taken over plain text: nothing would stop a third party changing them.
    if (source.rfind("http://", 0) == 0)
        throw std::invalid_argument("plain http:// is not accepted; give an https:// URL");
    // An option that a folder cannot honour is an error rather than silently ignored, so nobody
    // believes that a limit or a key check was in force.
    if (!options.ca_file.empty()) throw std::invalid_argument("--ca-file applies to https:// sources only");
    if (options.limit_rate != 0) throw std::invalid_argument("--limit-rate applies to https:// sources only");
    if (!options.mirrors.empty()) throw std::invalid_argument("--mirror applies to https:// sources only");
    if (!options.proxy.empty()) throw std::invalid_argument("--proxy applies to https:// sources only");
    if (!options.public_key.empty())
        throw std::invalid_argument("--publisher-key applies to https:// sources only");
    return core::delivery::open_folder(path_from_utf8(source));
}

}  // namespace vtl::tools
