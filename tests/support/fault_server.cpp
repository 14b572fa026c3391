/*
 * Steers a server process through two files in a temporary folder. fail() writes the faults set so
 * far to rules.json, and the server appends what happens to requests.log, which records() parses.
 * The other queries are built on records() and read the log anew each time, so they see only what
 * had been written by then.
 */
#include "support/fault_server.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "support/child_server.h"

namespace vtl::test {
namespace {

using namespace std::chrono_literals;

nlohmann::json _rule(const Fault& f) {
    nlohmann::json rule = nlohmann::json::object();
    // A field left at its default gets no key, while "times" is written every time: status 503
    // with times 2 becomes {"status":503,"times":2}.
    if (f.status) rule["status"] = f.status;
    if (!f.redirect.empty()) rule["redirect"] = f.redirect;
    if (f.short_body) rule["short"] = true;
    if (f.wrong_bytes) rule["wrong"] = true;
    if (f.stall_seconds) rule["stall"] = f.stall_seconds;
    if (f.endless) rule["endless"] = true;
    rule["times"] = f.times;
    return rule;
}

}  // namespace

// m_dir is declared before m_certs, so the folder exists by the time the certificates are made in
// it.
FaultServer::FaultServer(const std::filesystem::path& root) : m_certs(make_test_certificates(m_dir.path())) {
    ChildServer server =
        start_child_server("fault_server.py",
                           {host_path(root), host_path(m_certs.cert_file), host_path(m_certs.key_file),
                            host_path(m_dir / "rules.json"), host_path(m_dir / "requests.log")},
                           m_dir.path());
    m_server = std::move(server.process);
    m_port = server.port;
}

void FaultServer::fail(const std::string& path, const Fault& fault) {
    m_faults[path] = fault;
    nlohmann::json rules = nlohmann::json::object();
    // The file is replaced as a whole, so the rules of all paths go in again; writing just the new
    // one would drop the earlier faults.
    for (const auto& [p, f] : m_faults) rules[p] = _rule(f);
    // The server reads the rules for every request, so they change in one rename.
    const auto file = m_dir / "rules.json";
    write_file(m_dir / "rules.json.tmp", rules.dump());
    std::filesystem::rename(m_dir / "rules.json.tmp", file);
}

std::vector<nlohmann::json> FaultServer::records() const {
    const auto file = m_dir / "requests.log";
    const std::string text = std::filesystem::exists(file) ? read_file(file) : std::string();
    std::vector<nlohmann::json> out;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != text.npos; start = end + 1)
        out.push_back(nlohmann::json::parse(text.substr(start, end - start)));
    return out;
}

bool FaultServer::wait_until_stalled(std::string_view prefix, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        for (const nlohmann::json& entry : records())
            if (entry.contains("stalled") && entry["stalled"].get<std::string>().starts_with(prefix))
                return true;
        // The clock is checked after the log, so even a limit of zero looks once.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
}

std::vector<RecordedRequest> FaultServer::requests() const {
    std::vector<RecordedRequest> out;
    for (const nlohmann::json& entry : records()) {
        // The log also takes entries that have no path; at() would throw on them.
        if (!entry.contains("path")) continue;
        RecordedRequest r{entry.at("path").get<std::string>(), {}};
        for (const auto& h : entry.at("headers")) r.headers.emplace_back(h.at(0), h.at(1));
        out.push_back(std::move(r));
    }
    return out;
}

int FaultServer::count(std::string_view path) const {
    int n = 0;
    // The whole path must match, so "/a" does not count "/a/b"; each match adds 1.
    for (const RecordedRequest& r : requests()) n += r.path == path;
    return n;
}

std::string FaultServer::url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

}  // namespace vtl::test
