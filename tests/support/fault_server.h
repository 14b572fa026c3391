// A scripted HTTPS server on 127.0.0.1 for tests of the download client (tests/support/fault_server.py,
// run as a child process): it serves a folder, shows per path the faults it is told to, and records
// every request's headers. It shares the certificate scheme of HttpsServer.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/settings/endpoint.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

namespace vtl::test {

/// What the server does wrong for one path. Exactly one of the faults is set.
struct Fault {
    int status = 0;             // answer with this HTTP status
    std::string redirect = {};  // answer 302 with this path as the Location
    bool short_body = false;    // announce the full length, send half, close
    bool wrong_bytes = false;   // send as many bytes as the file has, all different
    int stall_seconds = 0;      // send the headers and half the body, then nothing for this long
    bool endless = false;       // announce no length, send the file's bytes over and over
    int times = -1;             // show the fault for this many requests, then serve normally; -1: always
};

struct RecordedRequest {
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order they came
};

class FaultServer {
public:
    /// Serves the files below `root` on a free port; throws when the server does not come up.
    explicit FaultServer(const std::filesystem::path& root);

    /// From now on, requests for `path` show `fault` (replacing an earlier one for that path).
    void fail(const std::string& path, const Fault& fault);
    /// Every request received so far, in order.
    std::vector<RecordedRequest> requests() const;
    /// How many requests for `path` arrived.
    int count(std::string_view path) const;
    /// True once the server has sent half an answer for a path beginning with `prefix` and gone silent
    /// (a `stall_seconds` fault); false when that has not happened within `limit`.
    bool wait_until_stalled(std::string_view prefix = "/",
                            std::chrono::milliseconds limit = std::chrono::seconds(120)) const;

    std::string url(std::string_view path = "/") const;
    const std::filesystem::path& ca_file() const noexcept { return m_certs.ca_file; }
    /// The launcher's endpoint for this server: its base address, trusting its authority.
    core::settings::Endpoint cdn() const { return {url("/"), ca_file()}; }

private:
    /// Every complete line of the server's log, parsed (a line still being written is left out).
    std::vector<nlohmann::json> records() const;

    TempDir m_dir;
    TestCertificates m_certs;
    std::map<std::string, Fault> m_faults;
    std::uint16_t m_port = 0;
    std::unique_ptr<ChildProcess> m_server;
};

}  // namespace vtl::test
