#include "core/http_source.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "core/errors.h"
#include "core/manifest.h"
#include "platform/http.h"

namespace vtl::core {
namespace {

// Chunk requests name the launcher with this one added header; the CDN's logs tell them apart.
constexpr std::string_view CHUNK_USER_AGENT = "Vantorel";

// The wait after failed attempt number `attempt` (from 0): 0.5, 1, 2, 4 seconds, never over 8.
std::chrono::milliseconds _backoff(int attempt) {
    const int shift = std::min(attempt, 4);
    return std::chrono::milliseconds(std::min(500 << shift, 8000));
}

}  // namespace

HttpSource::HttpSource(std::string_view base, std::chrono::seconds timeout, int retries,
                       std::filesystem::path ca_file)
    : m_timeout(timeout), m_retries(std::max(retries, 1)), m_ca_file(std::move(ca_file)) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    m_base = std::string(base) + "/";
}

std::string HttpSource::url_of(std::string_view digest) const { return m_base + chunk_path(digest); }

std::string HttpSource::get(std::string_view digest) const {
    std::string body;
    _retrying(digest, [&](const platform::HttpRequest& request) { body = platform::http_get(request); });
    return body;
}

void HttpSource::get_blocks(std::string_view digest, const std::function<void(std::string_view)>& on_block,
                            const std::function<void()>& on_restart) const {
    bool delivered = false;  // whether the receiver holds blocks of a failed attempt
    const std::function<void(std::string_view)> count = [&](std::string_view block) {
        delivered = true;
        on_block(block);
    };
    _retrying(digest, [&](const platform::HttpRequest& request) {
        if (std::exchange(delivered, false)) on_restart();
        platform::http_get_blocks(request, {}, count);
    });
}

void HttpSource::_retrying(std::string_view digest,
                           const std::function<void(const platform::HttpRequest&)>& attempt) const {
    const platform::HttpRequest request{url_of(digest), std::string(CHUNK_USER_AGENT), m_timeout, m_ca_file};
    std::string last_failure;
    for (int attempt_number = 0; attempt_number < m_retries; ++attempt_number) {
        // No wait after the last attempt: it would only hold back the error.
        if (attempt_number > 0) std::this_thread::sleep_for(_backoff(attempt_number - 1));
        try {
            attempt(request);
            return;
        } catch (const platform::HttpError& e) {
            last_failure = e.what();
        }
    }
    throw ChunkError(std::string(digest.substr(0, 12)) + ": " + last_failure);
}

}  // namespace vtl::core
