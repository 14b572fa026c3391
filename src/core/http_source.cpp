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
    const platform::HttpRequest request{url_of(digest), std::string(CHUNK_USER_AGENT), m_timeout, m_ca_file};
    std::string last_failure;
    for (int attempt = 0; attempt < m_retries; ++attempt) {
        // No wait after the last attempt: it would only hold back the error.
        if (attempt > 0) std::this_thread::sleep_for(_backoff(attempt - 1));
        try {
            return platform::http_get(request);
        } catch (const platform::HttpError& e) {
            last_failure = e.what();
        }
    }
    throw ChunkError(std::string(digest.substr(0, 12)) + ": " + last_failure);
}

}  // namespace vtl::core
