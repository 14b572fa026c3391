// A small HTTP CONNECT proxy on 127.0.0.2 for tests of the proxy setting (tests/support/connect_proxy.py,
// run as a child process): it tunnels to 127.0.0.1, or refuses every request, and logs each request line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace vtl::test {

class ConnectProxy {
public:
    enum class Mode { Tunnel, Refuse };

    /// Starts the proxy on a free port; throws when it does not come up.
    explicit ConnectProxy(Mode mode = Mode::Tunnel);

    /// "http://127.0.0.2:PORT", as the proxy setting takes it.
    std::string url() const;
    /// "127.0.0.2:PORT", as a sentence names the proxy.
    std::string host_port() const;
    /// The request lines received so far, in order ("CONNECT 127.0.0.1:4431 HTTP/1.1").
    std::vector<std::string> requests() const;

private:
    TempDir m_dir;
    std::uint16_t m_port = 0;
    std::unique_ptr<ChildProcess> m_proxy;
};

}  // namespace vtl::test
