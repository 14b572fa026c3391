// The download side of an install alone: every chunk of a published manifest fetched through
// HttpSource by 8 threads and dropped, with no verification or writing. Run by
// scripts/bench_install.sh to tell the network's share of an install's time from the rest.
// Usage: bench_http_fetch BASE_URL CA_FILE MANIFEST_JSON [--by-file]
// With --by-file, each thread takes whole files and fetches their chunks in order, as the installer's
// workers do; without it, the threads share out single chunks.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string_view>
#include <thread>
#include <vector>

#include "core/delivery/http_source.h"
#include "core/delivery/manifest.h"
#include "platform/fs.h"

int main(int argc, char** argv) {
    const bool by_file = argc == 5 && std::string_view(argv[4]) == "--by-file";
    if (argc != 4 && !by_file) {
        std::fputs("usage: bench_http_fetch BASE_URL CA_FILE MANIFEST_JSON [--by-file]\n", stderr);
        return 2;
    }
    using namespace vtl;
    const core::delivery::Manifest manifest = core::delivery::parse_manifest(platform::read_file(argv[3]));
    // One work item per file with --by-file, else one per chunk.
    std::vector<std::vector<std::string>> items;
    for (const core::delivery::FileRecord& file : manifest.files) {
        if (by_file) items.push_back(file.chunks);
        for (const std::string& d : file.chunks)
            if (!by_file) items.push_back({d});
    }
    std::size_t chunks = 0;
    for (const auto& item : items) chunks += item.size();
    const core::delivery::HttpSource source(argv[1], std::chrono::seconds(30), 4, argv[2]);

    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<bool> failed{false};
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int w = 0; w < 8; ++w) {
        workers.emplace_back([&] {
            try {
                for (std::size_t i; (i = next++) < items.size();)
                    for (const std::string& d : items[i]) bytes += source.get(d).size();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s\n", e.what());
                failed = true;
            }
        });
    }
    for (std::thread& t : workers) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%zu chunks%s, %.1f MiB in %.2f s: %.1f MiB/s\n", chunks, by_file ? " by file" : "",
                double(bytes) / 1048576, seconds, double(bytes) / 1048576 / seconds);
    return failed ? 1 : 0;
}
