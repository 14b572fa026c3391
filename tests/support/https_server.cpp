#include "support/https_server.h"

#include <chrono>
#include <fstream>
#include <set>
#include <stdexcept>

#include "support/eventually.h"

namespace vtl::test {
namespace {

// The path of settle()'s requests; no test serves a file below it.
constexpr std::string_view MARKS = "/.vtl-log-mark/";

std::string _config(const std::filesystem::path& dir, const std::filesystem::path& root,
                    const TestCertificates& certs, std::uint16_t port, std::uint16_t mark_port,
                    std::string_view directives) {
    const std::string d = host_path(dir), tmp = d + "/tmp";
    // One process that keeps the current user, so it reads the test's files and needs no rights.
    const std::string lines[] = {
        "daemon off; master_process off; worker_processes 1;",
        "pid " + d + "/nginx.pid; error_log " + d + "/error.log warn;",
        "events { worker_connections 256; }",
        "http {",
        // Each request's path, then the serial number of the connection that carried it.
        "  log_format paths '$request_uri $connection'; access_log " + d + "/access.log paths;",
        "  default_type application/octet-stream; sendfile on;",
        "  client_body_temp_path " + tmp + "/body; proxy_temp_path " + tmp + "/proxy;",
        "  fastcgi_temp_path " + tmp + "/fastcgi; uwsgi_temp_path " + tmp + "/uwsgi; scgi_temp_path " + tmp +
            "/scgi;",
        "  server {",
        "    listen 127.0.0.1:" + std::to_string(port) + " ssl;",
        // The same single worker answers the marks, so their lines come after those of earlier answers.
        "    listen 127.0.0.1:" + std::to_string(mark_port) + ";",
        "    ssl_certificate " + host_path(certs.cert_file) + "; ssl_certificate_key " +
            host_path(certs.key_file) + ";",
        "    root " + host_path(root) + ";",
        "    " + std::string(directives),
        "    location ^~ " + std::string(MARKS) + " { return 204; }",
        "  }",
        "}",
    };
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

}  // namespace

HttpsServer::HttpsServer(const std::filesystem::path& root, std::string_view directives)
    : m_certs(make_test_certificates(m_dir.path())) {
    std::filesystem::create_directories(m_dir / "tmp");
    const auto config = m_dir / "nginx.conf";
    // Another process may take the chosen port before nginx binds it; then try another one.
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = free_port();
        do m_mark_port = free_port();
        while (m_mark_port == m_port);
        write_file(config, _config(m_dir.path(), std::filesystem::absolute(root), m_certs, m_port,
                                   m_mark_port, directives));
        // `timeout` bounds the server's life even when the test process dies without cleaning up.
        m_nginx = std::make_unique<ChildProcess>(
            std::vector<std::string>{"timeout", "--kill-after=5", "600", "nginx", "-p",
                                     host_path(m_dir.path()), "-c", host_path(config), "-e",
                                     host_path(m_dir / "error.log")},
            m_dir / "nginx.out");
        // Something may answer on the port without being this nginx: another test's server that took
        // the same free port first, while this one keeps trying to bind it and then gives up. nginx
        // writes its pid file only once it holds both of its sockets, so the port is its own then.
        const auto pid = m_dir / "nginx.pid";
        const bool bound = eventually(
            [&] {
                if (!m_nginx->running()) return true;
                std::ifstream in(pid);
                std::string line;
                return std::getline(in, line) && !in.eof();  // the whole line, newline included
            },
            std::chrono::seconds(60), std::chrono::milliseconds(20));
        if (bound && m_nginx->running() && wait_until_listening(m_port, *m_nginx)) return;
        m_nginx.reset();
        std::filesystem::remove(pid);
    }
    const auto log = m_dir / "error.log";
    throw std::runtime_error("nginx did not start: " + (std::filesystem::exists(log) ? read_file(log) : ""));
}

// nginx finishes a request (sends the last bytes, writes the log line) in one go of its single worker,
// before it looks at any other connection. A mark asked for once the test's clients hold their answers
// is therefore read, answered and logged after all of those are. (A request the client broke off is
// logged whenever nginx notices; no test here counts those in nginx's log.)
void HttpsServer::settle() const {
    const std::string mark = std::string(MARKS) + std::to_string(++m_marks);
    send_and_read(m_mark_port, "GET " + mark + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    // nginx closes the connection after writing the line; the wait only guards against a reordering.
    const bool logged = eventually(
        [&] {
            std::ifstream in(m_dir / "access.log");
            for (std::string line; std::getline(in, line);)
                if (line.starts_with(mark + " ")) return true;
            return false;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(5));
    if (!logged) throw std::runtime_error("nginx did not log the mark " + mark);
}

std::vector<std::pair<std::string, std::string>> HttpsServer::log() const {
    settle();
    std::vector<std::pair<std::string, std::string>> lines;
    std::ifstream in(m_dir / "access.log");
    // A request's path holds no space (nginx logs it as sent, and a request line has none).
    for (std::string line; std::getline(in, line);) {
        const auto space = line.rfind(' ');
        if (space == line.npos || line.starts_with(MARKS)) continue;
        lines.emplace_back(line.substr(0, space), line.substr(space + 1));
    }
    return lines;
}

std::vector<std::string> HttpsServer::requested() const {
    std::vector<std::string> paths;
    for (auto& [path, connection] : log()) paths.push_back(std::move(path));
    return paths;
}

std::size_t HttpsServer::connections(std::string_view prefix) const {
    std::set<std::string> serials;
    for (const auto& [path, connection] : log())
        if (path.starts_with(prefix)) serials.insert(connection);
    return serials.size();
}

std::size_t HttpsServer::count(std::string_view prefix) const {
    std::size_t n = 0;
    for (const std::string& path : requested()) n += path.starts_with(prefix);
    return n;
}

std::string HttpsServer::url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

}  // namespace vtl::test
