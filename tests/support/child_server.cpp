#include "support/child_server.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.h"

namespace vtl::test {

using namespace std::chrono_literals;

ChildServer start_child_server(const std::string& script, std::vector<std::string> args,
                               const std::filesystem::path& dir) {
    const auto port_file = dir / "port";
    // The distribution's interpreter when there is one: version-manager shims start slowly.
    const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    args.insert(args.begin(), {python, std::string(VTL_SOURCE_DIR) + "/tests/support/" + script});
    args.push_back(host_path(port_file));
    ChildServer server{std::make_unique<ChildProcess>(args, dir / "server.log")};
    // Python's start takes seconds on a loaded machine, and more under Wine.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!std::filesystem::exists(port_file)) {
        if (!server.process->running() || std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error(script + " did not start: " + read_file(dir / "server.log"));
        std::this_thread::sleep_for(20ms);
    }
    server.port = static_cast<std::uint16_t>(std::stoi(read_file(port_file)));
    return server;
}

}  // namespace vtl::test
