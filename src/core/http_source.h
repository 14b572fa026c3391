// A chunk store behind an HTTPS URL prefix (the CDN). Called from the installer's workers at once:
// it holds no state that changes after construction and every get() uses its own connection.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/fetch.h"

namespace vtl::core {

class HttpSource final : public ChunkSource {
public:
    /// `base` may end in any number of "/"; it is kept ending in exactly one. `retries` is the number
    /// of attempts in all. `ca_file` adds trust anchors (test servers); verification is always on.
    explicit HttpSource(std::string_view base, std::chrono::seconds timeout = std::chrono::seconds(30),
                        int retries = 4, std::filesystem::path ca_file = {});

    /// The body of base + chunk_path(digest). Failed attempts are retried after waits of 0.5, 1, 2, 4
    /// (at most 8) seconds; after the last one throws ChunkError "{first 12 of digest}: {failure}".
    std::string get(std::string_view digest) const override;

    const std::string& base() const noexcept { return m_base; }
    /// The URL of a chunk object.
    std::string url_of(std::string_view digest) const;

private:
    std::string m_base;
    std::chrono::seconds m_timeout;
    int m_retries;
    std::filesystem::path m_ca_file;
};

}  // namespace vtl::core
