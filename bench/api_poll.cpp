// The bridge's two calls the page makes most: poll (about every 250 ms, during every job) and state.
// poll is timed in-process while an install job's 8 download workers update the job record, so the
// record's lock is contended as it is in real use; state is timed with the game folder on a warm disk.
// Run by scripts/bench_api.sh, which publishes a sample client and serves it with nginx on 127.0.0.1.
// Usage: bench_api_poll CDN_BASE/ CA_FILE WORK_DIR
// Goals: poll median <= 20 us while workers update progress; state median <= 5 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/api.h"

namespace {

using Clock = std::chrono::steady_clock;

double _micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double _percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: bench_api_poll CDN_BASE/ CA_FILE WORK_DIR\n", stderr);
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path work = fs::absolute(argv[3]);
    // Settings, registry stand-in and menus of a throw-away user, so the bench touches nothing real.
    for (const char* name : {"LOCALAPPDATA", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "HOME"}) {
        fs::create_directories(work / name);
        setenv(name, (work / name).c_str(), 1);
    }
    vtl::app::ApiOptions options;
    options.cdn.base = argv[1];
    options.manifest_url = options.cdn.url("manifest.json");
    options.launcher_url = options.cdn.url("launcher.json");
    options.cdn.ca_file = argv[2];
    options.self_exe = argv[0];
    vtl::app::Api api(std::move(options));
    const std::string root = (work / "game").string();

    // poll while the download workers are busy: repair rebuilds every file, so each round downloads all.
    std::vector<double> during;
    std::uint64_t progress_updates = 0;
    for (int round = 0; round < 20 && during.size() < 200'000; ++round) {
        const auto started = round == 0 ? api.call("install", {vtl::Value(root)}) : api.call("repair", {});
        if (!started.ok) return std::fprintf(stderr, "start: %s\n", started.error.c_str()), 1;
        std::uint64_t last_done = 0;
        while (true) {
            const auto t0 = Clock::now();
            const vtl::app::JobRecord job = api.poll();
            const auto t1 = Clock::now();
            if (!job.active) {
                if (!job.error.empty()) return std::fprintf(stderr, "job failed: %s\n", job.error.c_str()), 1;
                break;
            }
            if (job.phase.rfind("Downloading ", 0) == 0) {
                during.push_back(_micros(t1 - t0));
                if (job.done != last_done) ++progress_updates, last_done = job.done;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }
    std::vector<double> state;
    for (int i = 0; i < 300; ++i) {
        const auto t0 = Clock::now();
        const auto answer = api.call("state", {});
        state.push_back(_micros(Clock::now() - t0));
        if (!answer.ok) return std::fprintf(stderr, "state: %s\n", answer.error.c_str()), 1;
    }
    std::printf(
        "poll during downloads: %zu samples (%llu progress changes seen), median %.2f us, p99 %.2f us "
        "(goal: median <= 20 us)\n",
        during.size(), static_cast<unsigned long long>(progress_updates), _percentile(during, 0.5),
        _percentile(during, 0.99));
    std::printf("state, warm disk: %zu samples, median %.1f us, p99 %.1f us (goal: median <= 5000 us)\n",
                state.size(), _percentile(state, 0.5), _percentile(state, 0.99));
    return 0;
}
