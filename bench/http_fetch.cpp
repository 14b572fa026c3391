// The download side of an install alone: every chunk of a published manifest fetched through
// HttpSource by 8 threads and dropped, with no verification or writing. Run by
// scripts/bench_install.sh to tell the network's share of an install's time from the rest.
// Usage: bench_http_fetch BASE_URL CA_FILE MANIFEST_JSON [--by-file] [--limit BYTES_PER_SECOND]
// With --by-file, each thread takes whole files and fetches their chunks in order, as the installer's
// workers do; without it, the threads share out single chunks. With --limit, the threads share a
// download limit as the launcher's transfers do (0: a limit object set to none, as the launcher
// keeps one when its setting is off). Run by scripts/bench_limit.sh.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "core/delivery/http_source.h"
#include "core/delivery/manifest.h"
#include "platform/fs.h"

int main(int argc, char** argv) {
    using namespace vtl;
    bool by_file = false;
    std::shared_ptr<RateLimit> limit;
    bool usage = argc < 4;
    for (int i = 4; i < argc && !usage; ++i) {
        const std::string_view word = argv[i];
        if (word == "--by-file") {
            by_file = true;
        } else if (word == "--limit" && i + 1 < argc) {
            limit = std::make_shared<RateLimit>(std::strtoull(argv[++i], nullptr, 10));
        } else {
            usage = true;
        }
    }
    if (usage) {
        std::fputs(
            "usage: bench_http_fetch BASE_URL CA_FILE MANIFEST_JSON [--by-file] [--limit BYTES_PER_SECOND]\n",
            stderr);
        return 2;
    }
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
    core::settings::Endpoint endpoint;
    endpoint.base = argv[1];
    endpoint.ca_file = argv[2];
    endpoint.limit = limit;
    const core::delivery::HttpSource source(endpoint);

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
    std::printf("%zu chunks%s, %.1f MiB in %.2f s: %.2f MiB/s", chunks, by_file ? " by file" : "",
                double(bytes) / 1048576, seconds, double(bytes) / 1048576 / seconds);
    if (limit && limit->bytes_per_second() != 0)
        std::printf(", %+.1f %% against the limit of %.2f MiB/s",
                    (double(bytes) / seconds / double(limit->bytes_per_second()) - 1) * 100,
                    double(limit->bytes_per_second()) / 1048576);
    std::printf("\n");
    return failed ? 1 : 0;
}
