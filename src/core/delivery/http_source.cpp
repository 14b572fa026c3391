#include "core/delivery/http_source.h"

#include <algorithm>
#include <optional>
#include <thread>
#include <utility>

#include "base/errors.h"
#include "core/delivery/manifest.h"
#include "platform/http.h"
#include "platform/sha256.h"

namespace vtl::core::delivery {
namespace {

// How often a wait between attempts looks at the cancel flag.
constexpr std::chrono::milliseconds CANCEL_LOOK = std::chrono::milliseconds(100);

}  // namespace

std::chrono::milliseconds retry_wait(int attempt) {
    const int shift = std::clamp(attempt, 0, 4);
    return std::chrono::milliseconds(std::min(500 << shift, 8000));
}

HttpSource::HttpSource(std::string_view base, std::chrono::seconds timeout, int retries,
                       std::filesystem::path ca_file, std::uint64_t max_bytes, Pause pause)
    : m_user_agent(settings::Endpoint{}.chunk_user_agent),
      m_timeout(timeout),
      m_retries(std::max(retries, 1)),
      m_ca_file(std::move(ca_file)),
      m_max_bytes(max_bytes),
      m_pause(std::move(pause)) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    m_base = std::string(base) + "/";
    m_bases = {m_base};
    m_aside = {false};
}

HttpSource::HttpSource(const settings::Endpoint& endpoint, std::uint64_t max_bytes, Pause pause)
    : HttpSource(endpoint.base, endpoint.chunk_timeout, endpoint.chunk_attempts, endpoint.ca_file, max_bytes,
                 std::move(pause)) {
    m_user_agent = endpoint.chunk_user_agent;
    m_limit = endpoint.limit;
    m_proxy = endpoint.proxy;
    for (std::string_view mirror : endpoint.mirrors) {
        while (!mirror.empty() && mirror.back() == '/') mirror.remove_suffix(1);
        m_bases.push_back(std::string(mirror) + "/");
    }
    m_aside.assign(m_bases.size(), false);
}

HttpSource::~HttpSource() = default;

std::string HttpSource::url_of(std::string_view digest) const { return m_base + chunk_path(digest); }

std::string HttpSource::get(std::string_view digest) const {
    std::string body;
    with_retries(digest, nullptr, [&](platform::HttpSession& session, const platform::HttpRequest& request) {
        body.clear();
        session.get_blocks(
            request,
            [&](std::optional<std::uint64_t> length) {
                if (length && *length > m_max_bytes) throw too_long_error(digest);
                if (length) body.reserve(static_cast<std::size_t>(*length));
            },
            [&](std::string_view block) {
                if (block.size() > m_max_bytes - body.size()) throw too_long_error(digest);
                body.append(block);
                if (m_limit) m_limit->take(block.size());
            });
    });
    return body;
}

void HttpSource::get_blocks(std::string_view digest, const std::function<void(std::string_view)>& on_block,
                            const std::function<void()>& on_restart, const CancelFlag& cancel) const {
    std::uint64_t delivered = 0;  // bytes of the current attempt that the receiver holds
    // With mirrors, a base whose bytes fail the digest is a failed attempt like any other, so the
    // chunk comes from the next base instead of failing the receiver's own check.
    const bool mirrored = m_bases.size() > 1;
    platform::Sha256 piece;
    const std::function<void(std::string_view)> count = [&](std::string_view block) {
        if (block.size() > m_max_bytes - delivered) throw too_long_error(digest);
        delivered += block.size();
        if (mirrored) piece.update(block);
        on_block(block);
        if (m_limit) m_limit->take(block.size(), &cancel);
    };
    with_retries(digest, &cancel, [&](platform::HttpSession& session, const platform::HttpRequest& request) {
        if (std::exchange(delivered, 0) > 0) on_restart();
        piece = platform::Sha256();
        session.get_blocks(request, {}, count);
        if (mirrored && platform::to_hex(piece.finish()) != digest)
            throw platform::HttpError("the bytes that arrived do not match the chunk's digest");
    });
}

// Each worker holds up to a chunk of data, so a server that sends more than any chunk can hold is cut
// off at once rather than read to the end, and not asked again.
ChunkError HttpSource::too_long_error(std::string_view digest) const {
    return ChunkError(std::string(digest.substr(0, 12)) + ": the server sent more than " +
                      std::to_string(m_max_bytes) + " bytes, more than a chunk holds");
}

void HttpSource::with_retries(
    std::string_view digest, const CancelFlag* cancel,
    const std::function<void(platform::HttpSession&, const platform::HttpRequest&)>& attempt) const {
    platform::HttpRequest request{url_of(digest), m_user_agent, m_timeout, m_ca_file};
    request.cancel = cancel;
    if (m_proxy) request.proxy = m_proxy->address();
    std::string last_failure;
    std::string failed_proxy;
    bool answered = false;
    // Each mirror adds an attempt: a failing base hands the chunk to the next at once.
    const int attempts = m_retries + static_cast<int>(m_bases.size()) - 1;
    int waits = 0;
    for (int attempt_number = 0; attempt_number < attempts; ++attempt_number) {
        const auto [base, all_aside] = pick_base();
        // No wait after the last attempt: it would only hold back the error. A fresh base needs none.
        if (attempt_number > 0 && (all_aside || m_bases.size() == 1)) pause(retry_wait(waits++), cancel);
        request.url = m_bases[base] + chunk_path(digest);
        // A session whose request failed is dropped with its connection: the next attempt starts afresh.
        std::unique_ptr<platform::HttpSession> session = borrow();
        try {
            attempt(*session, request);
            give_back(std::move(session));
            return;
        } catch (const platform::HttpError& e) {
            last_failure = e.what();
            answered = e.status() != 0;
            failed_proxy = e.proxy();
            // A proxy that fails, fails every base alike: none of them is to blame.
            if (m_bases.size() > 1 && failed_proxy.empty()) set_aside(base);
        }
    }
    throw ChunkUnavailable(std::string(digest.substr(0, 12)) + ": " + last_failure, answered, failed_proxy);
}

void HttpSource::pause(std::chrono::milliseconds wait, const CancelFlag* cancel) const {
    if (m_pause) {
        m_pause(wait);
    } else {
        const auto until = std::chrono::steady_clock::now() + wait;
        for (auto now = std::chrono::steady_clock::now(); now < until;
             now = std::chrono::steady_clock::now()) {
            if (cancel) cancel->check();
            std::this_thread::sleep_for(
                std::min<std::chrono::steady_clock::duration>(CANCEL_LOOK, until - now));
        }
    }
    if (cancel) cancel->check();
}

std::pair<std::size_t, bool> HttpSource::pick_base() const {
    std::scoped_lock lock(m_aside_mutex);
    for (std::size_t k = 0; k < m_aside.size(); ++k)
        if (!m_aside[k]) return {k, false};
    m_aside.assign(m_aside.size(), false);
    return {0, true};
}

void HttpSource::set_aside(std::size_t base) const {
    std::scoped_lock lock(m_aside_mutex);
    m_aside[base] = true;
}

std::unique_ptr<platform::HttpSession> HttpSource::borrow() const {
    {
        std::scoped_lock lock(m_sessions_mutex);
        if (!m_idle.empty()) {
            std::unique_ptr<platform::HttpSession> session = std::move(m_idle.back());
            m_idle.pop_back();
            return session;
        }
    }
    return std::make_unique<platform::HttpSession>();
}

void HttpSource::give_back(std::unique_ptr<platform::HttpSession> session) const {
    std::scoped_lock lock(m_sessions_mutex);
    m_idle.push_back(std::move(session));
}

}  // namespace vtl::core::delivery
