/*
 * Runs the proxy script as a child process whose only link back to the test is a log file in the
 * temporary folder: the constructor hands the script its path, and requests() parses it afresh on
 * each call.
 */
#include "support/connect_proxy.h"

#include <nlohmann/json.hpp>

#include "support/child_server.h"

namespace vtl::test {

ConnectProxy::ConnectProxy(Mode mode) {
    ChildServer server = start_child_server(
        "connect_proxy.py", {mode == Mode::Tunnel ? "tunnel" : "refuse", host_path(m_dir / "requests.log")},
        m_dir.path());
    m_proxy = std::move(server.process);
    m_port = server.port;
}

std::string ConnectProxy::url() const { return "http://" + host_port(); }

std::string ConnectProxy::host_port() const { return "127.0.0.2:" + std::to_string(m_port); }

std::vector<std::string> ConnectProxy::requests() const {
    const auto file = m_dir / "requests.log";
    const std::string text = std::filesystem::exists(file) ? read_file(file) : std::string();
    std::vector<std::string> out;
    // Only text that ends in a newline is parsed, so a half-written last line waits for a later
    // call.
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != text.npos; start = end + 1)
        out.push_back(
            nlohmann::json::parse(text.substr(start, end - start)).at("request").get<std::string>());
    return out;
}

}  // namespace vtl::test
