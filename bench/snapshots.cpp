// Snapshots of the player's settings: the cost of a snapshot of an unchanged WTF tree of 2,000 files
// and 50 MB (the store already holds it), of the first snapshot, and of one with a single file changed.
// Usage: bench_snapshots [FOLDER [FILES [MB]]]   (default: /tmp/vtl-bench-snapshots 2000 50)
// Goal: the unchanged tree in <= 0.3 s.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "core/snapshots/store.h"

namespace {

namespace fs = std::filesystem;
namespace snapshots = vtl::core::snapshots;

double _seconds(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double _load_average() {
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

// A WTF tree shaped like a player's: accounts, realms, characters, SavedVariables of many addons.
void _make_tree(const fs::path& wtf, int files, std::uint64_t bytes) {
    std::mt19937_64 random(12340);
    const std::uint64_t each = bytes / static_cast<std::uint64_t>(files);
    for (int i = 0; i < files; ++i) {
        const fs::path file = wtf / "Account" / ("ACCOUNT" + std::to_string(i % 4)) /
                              ("Realm" + std::to_string(i % 3)) / ("Character" + std::to_string(i % 25)) /
                              "SavedVariables" / ("Addon" + std::to_string(i) + ".lua");
        fs::create_directories(file.parent_path());
        std::string text(each, ' ');
        for (char& c : text) c = static_cast<char>('a' + random() % 26);
        std::ofstream(file, std::ios::binary) << text;
        fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path folder = argc > 1 ? argv[1] : "/tmp/vtl-bench-snapshots";
    const int files = argc > 2 ? std::atoi(argv[2]) : 2000;
    const std::uint64_t mb = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 50;
    const fs::path root = folder / "game", store = folder / "store";
    fs::remove_all(folder);
    _make_tree(root / "WTF", files, mb * 1000 * 1000);
    const std::uint64_t limit = 500ull * 1024 * 1024;

    const double first = _seconds([&] { snapshots::take(store, root, "play", limit); });
    double unchanged = 1e30, worst = 0;
    for (int round = 0; round < 5; ++round) {
        const double t = _seconds([&] {
            if (!snapshots::take(store, root, "play", limit).unchanged) std::abort();
        });
        unchanged = std::min(unchanged, t);
        worst = std::max(worst, t);
    }
    const fs::path one = root / "WTF/Account/ACCOUNT0/Realm0/Character0/SavedVariables/Addon0.lua";
    std::ofstream(one, std::ios::binary | std::ios::app) << "-- changed";
    const double changed = _seconds([&] { snapshots::take(store, root, "play", limit); });

    std::printf("load average %.1f; %d files, %llu MB\n", _load_average(), files,
                static_cast<unsigned long long>(mb));
    std::printf("first snapshot            %.3f s\n", first);
    std::printf("unchanged tree            %.3f s best, %.3f s worst of 5 (goal <= 0.3 s)\n", unchanged,
                worst);
    std::printf("one file changed          %.3f s (a new record, then the retention pass)\n", changed);
    fs::remove_all(folder);
    return unchanged <= 0.3 ? 0 : 1;
}
