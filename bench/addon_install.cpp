// One addon install end to end, as a player's click runs it: download from an HTTPS server, verify,
// plan, stage and swap into a game folder, record. Each round replaces the previous round's install.
// Prints each round's wall time and the peak memory the install added to the process (VmHWM reset
// through /proc/self/clear_refs before each round). Run by scripts/bench_addon.sh against nginx.
// Usage: bench_addon_install URL CA_FILE SHA256 GAME_DIR [ROUNDS]   (the game folder must hold Wow.exe;
// the install record goes to LOCALAPPDATA)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "core/addons/install.h"

namespace {

long _status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
    return -1;
}

void _reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fputs("usage: bench_addon_install URL CA_FILE SHA256 GAME_DIR [ROUNDS]\n", stderr);
        return 2;
    }
    using namespace vtl::core::addons;
    Entry entry;
    entry.id = "bench";
    entry.url = argv[1];
    entry.sha256 = argv[3];
    InstallOptions options;
    options.download.endpoint.ca_file = argv[2];
    const int rounds = argc == 6 ? std::atoi(argv[5]) : 5;
    std::vector<double> seconds;
    long worst_extra = 0;
    try {
        for (int round = 0; round < rounds; ++round) {
            const long before = _status_kib("VmRSS");
            _reset_peak();
            const auto started = std::chrono::steady_clock::now();
            const InstallResult result = install(argv[4], entry, {}, options);
            seconds.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
            const long extra = _status_kib("VmHWM") - before;
            worst_extra = std::max(worst_extra, extra);
            std::printf("round %d: %zu files in %.3f s, peak memory +%.1f MiB\n", round + 1, result.files,
                        seconds.back(), extra / 1024.0);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("best %.3f s, median %.3f s, worst %.3f s; worst peak memory added %.1f MiB\n",
                seconds.front(), seconds[seconds.size() / 2], seconds.back(), worst_extra / 1024.0);
    return 0;
}
