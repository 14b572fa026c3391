// The CDN as every part of the launcher talks to it: its base address, the names the launcher sends,
// how long it waits, how often it tries a chunk again, and what it trusts. A plain record, made once
// from this build's settings (or by a test, or by the tool from its arguments) and handed to whatever
// fetches from the CDN. Any thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings/build_settings.h"
#include "platform/http.h"

namespace vtl::core::settings {

/// The addresses in `text`, separated by blanks.
inline std::vector<std::string> bases_in(std::string_view text) {
    std::vector<std::string> bases;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        if (end > at) bases.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
    return bases;
}

/// The proxy the launcher's requests go through, which the settings may change while transfers run:
/// each request takes the address as it stands when the request is made. Any thread; m_mutex guards
/// m_address.
class ProxyChoice {
public:
    /// `address` as platform::proxy_address() gives it; empty: the system's settings.
    explicit ProxyChoice(std::string address = {}) : m_address(std::move(address)) {}
    void set(std::string address) {
        std::scoped_lock lock(m_mutex);
        m_address = std::move(address);
    }
    std::string address() const {
        std::scoped_lock lock(m_mutex);
        return m_address;
    }

private:
    mutable std::mutex m_mutex;
    std::string m_address;
};

struct Endpoint {
    std::string base = std::string(CDN_BASE);  // https://, ending with "/"
    // Trust anchors accepted beside the system's store (test servers, a demo build); empty: the
    // system's store alone.
    std::filesystem::path ca_file = std::string(EXTRA_CA);
    std::string user_agent = "Vantorel-Launcher";  // documents, addon archives, the launcher's download
    std::string chunk_user_agent = "Vantorel";     // chunk objects
    std::chrono::seconds document_timeout{25};     // the manifest, the catalogue, the launcher feed
    std::chrono::seconds download_timeout{60};     // addon archives, the launcher's setup program
    std::chrono::seconds chunk_timeout{30};
    int chunk_attempts = 4;  // in all, the first one included
    // The limit every transfer from the CDN shares (chunks, archives, documents, the launcher's
    // download); null: none. Copies of the record share it, so a change applies to all at once.
    std::shared_ptr<RateLimit> limit = {};
    // More bases holding the same chunk objects, tried after `base` (https://, ending with "/").
    std::vector<std::string> mirrors = bases_in(CDN_MIRRORS);
    // The publisher's Ed25519 public key (64 hex digits): each document (the manifest, the catalogue,
    // the launcher feed) is taken only with a valid signature of it beside it; empty: none is asked for.
    std::string public_key = std::string(PUBLISHER_KEY);
    // The proxy every request to the CDN goes through; null, or an empty address: the system's settings.
    // Copies of the record share it, as they share the limit.
    std::shared_ptr<ProxyChoice> proxy = {};

    /// The proxy's address as it stands (HttpRequest::proxy); empty: the system's settings.
    std::string proxy_address() const { return proxy ? proxy->address() : std::string(); }

    /// `address` (a document on the CDN), then the same document at each mirror: for an address below
    /// `base`, the mirror followed by the rest of it. An address elsewhere stands alone.
    std::vector<std::string> with_mirrors(const std::string& address) const {
        std::vector<std::string> addresses = {address};
        if (address.rfind(base, 0) == 0)
            for (const std::string& mirror : mirrors)
                addresses.push_back(mirror + address.substr(base.size()));
        return addresses;
    }
    /// The address of the published file `name` (e.g. "manifest.json").
    std::string url(std::string_view name) const { return base + std::string(name); }
    /// The request for a published document at `address`.
    platform::HttpRequest document(std::string address) const {
        return {std::move(address), user_agent,     document_timeout, ca_file, nullptr,
                limit.get(),        proxy_address()};
    }
    /// The request for a download (an addon archive, a program) at `address`.
    platform::HttpRequest download(std::string address) const {
        return {std::move(address), user_agent,     download_timeout, ca_file, nullptr,
                limit.get(),        proxy_address()};
    }
};

}  // namespace vtl::core::settings
