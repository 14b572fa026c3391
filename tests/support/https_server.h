// A real HTTPS server on 127.0.0.1 for tests: nginx serving a folder, run as a child process with its
// own configuration, certificates and logs in a temporary folder, and stopped when the object dies.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/settings/endpoint.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

namespace vtl::test {

class HttpsServer {
public:
    /// Serves the files below `root` on a free port; throws when nginx does not come up. `directives`
    /// go into the server block as they stand ("limit_rate 100k;").
    explicit HttpsServer(const std::filesystem::path& root, std::string_view directives = {});

    /// "https://127.0.0.1:{port}" followed by `path`.
    std::string url(std::string_view path = "/") const;
    /// The path of every request answered so far, in order, as nginx's access log holds them. nginx
    /// writes a request's line only after it has sent the answer, so a client may already hold the
    /// answer while the line is still to come; each reading of the log therefore first asks the server
    /// for a mark and waits until the mark's line is there, which it writes after those of every answer
    /// sent before.
    std::vector<std::string> requested() const;
    /// How many of those paths begin with `prefix`.
    std::size_t count(std::string_view prefix) const;
    /// How many connections carried the requests whose paths begin with `prefix`.
    std::size_t connections(std::string_view prefix) const;
    /// The certificate of the authority that issued the server's certificate.
    const std::filesystem::path& ca_file() const noexcept { return m_certs.ca_file; }
    /// The launcher's endpoint for this server: its base address, trusting its authority.
    core::settings::Endpoint cdn() const { return {url("/"), ca_file()}; }

private:
    /// Every answered request as (path, serial number of its connection), in order, the marks left out.
    std::vector<std::pair<std::string, std::string>> log() const;
    /// Returns once every answer nginx has sent has its line in the access log.
    void settle() const;

    TempDir m_dir;
    TestCertificates m_certs;
    std::uint16_t m_port = 0;
    std::uint16_t m_mark_port = 0;  // plain HTTP, for the marks of settle()
    mutable int m_marks = 0;
    std::unique_ptr<ChildProcess> m_nginx;
};

}  // namespace vtl::test
