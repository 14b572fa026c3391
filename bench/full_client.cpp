// A full-size client's layout, scaled down: seven base archives of 1-2.6 GB, four locale archives and
// 300 small files, every large size divided by SCALE (printed). Measures, in one run: publish against
// `sha256sum` of the same tree on 2 threads, a full survey (every byte read) and a quick survey (the
// record of what was verified trusted), the surveys also with the tree's pages dropped from the cache.
// Usage: bench_full_client [FOLDER [SCALE]]   (default: /tmp/vtl-bench-full 16)
// Goals: publish <= 2 x sha256sum on 2 threads; quick survey of an unchanged client, cold, <= 2 s at full
// size.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/delivery/installer.h"
#include "core/delivery/publish.h"
#include "timing.h"

namespace {

namespace fs = std::filesystem;
namespace delivery = vtl::core::delivery;

constexpr std::uint64_t GB = 1'000'000'000;

struct Timing {
    double wall = 0;
    double cpu = 0;
};

Timing _time(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = vtl::bench::cpu_seconds();
    run();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
            vtl::bench::cpu_seconds() - cpu_start};
}

// Bytes that no two chunks share: a xorshift stream seeded per file.
void _write(const fs::path& path, std::uint64_t size, std::uint64_t seed) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (std::uint64_t left = size; left > 0;) {
        for (std::uint64_t& word : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            word = x;
        }
        const std::uint64_t n = std::min<std::uint64_t>(left, block.size() * 8);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        left -= n;
    }
}

struct Layout {
    std::uint64_t bytes = 0;      // on the disk
    std::uint64_t full_size = 0;  // the same layout unscaled
    std::size_t files = 0;
};

Layout _make_client(const fs::path& client, std::uint64_t scale) {
    const std::uint64_t base[] = {2'600, 2'200, 2'000, 1'900, 1'600, 1'200, 1'000};  // MB
    const std::uint64_t locale[] = {1'000, 600, 400, 300};
    Layout layout;
    std::uint64_t seed = 1;
    const auto add = [&](const std::string& relative, std::uint64_t size, std::uint64_t full) {
        if (!fs::exists(client / relative) || fs::file_size(client / relative) != size)
            _write(client / relative, size, seed);
        ++seed;
        ++layout.files;
        layout.bytes += size;
        layout.full_size += full;
    };
    for (std::size_t i = 0; i < std::size(base); ++i)
        add("Data/base-" + std::to_string(i) + ".MPQ", base[i] * 1'000'000 / scale, base[i] * 1'000'000);
    for (std::size_t i = 0; i < std::size(locale); ++i)
        add("Data/enUS/locale-" + std::to_string(i) + ".MPQ", locale[i] * 1'000'000 / scale,
            locale[i] * 1'000'000);
    for (std::size_t i = 0; i < 300; ++i) {  // small files keep their size: they cost per file
        const std::uint64_t size = 4'096 + (i * 7'919) % 2'000'000;
        add("Interface/small-" + std::to_string(i) + ".dat", size, size);
    }
    return layout;
}

// Writes the tree's dirty pages and drops its pages from the cache, for this tree alone.
void _drop_cache(const fs::path& root) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

std::vector<delivery::Rule> _rules() {
    delivery::Rule all;
    all.component = "base";
    all.prefix = "";
    return {all};
}

std::vector<delivery::Component> _components() {
    delivery::Component base;
    base.id = "base";
    return {base};
}

void _report(const char* what, const Timing& t, std::uint64_t bytes) {
    std::printf("%-44s %8.2f s wall %8.2f s cpu  %8.1f MiB/s\n", what, t.wall, t.cpu,
                static_cast<double>(bytes) / (1 << 20) / t.wall);
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path folder = argc > 1 ? argv[1] : "/tmp/vtl-bench-full";
    const std::uint64_t scale = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 16;
    const fs::path client = folder / "client";
    const fs::path store = folder / "store";
    std::printf("full-size client scaled by 1/%llu, load average %.1f\n",
                static_cast<unsigned long long>(scale), vtl::bench::load_average());
    const Layout layout = _make_client(client, scale);
    const std::uint64_t bytes = layout.bytes;
    fs::remove(client / std::string(delivery::VERIFIED));
    std::printf("%zu files, %.2f GB (%.1f GB at full size)\n", layout.files, static_cast<double>(bytes) / GB,
                static_cast<double>(layout.full_size) / GB);

    const std::string sums =
        "cd '" + client.string() + "' && find . -type f -print0 | xargs -0 -P2 -n 16 sha256sum > /dev/null";
    std::system(sums.c_str());  // warms the cache for both
    const Timing sha = _time([&] { std::system(sums.c_str()); });
    _report("sha256sum, 2 threads, warm", sha, bytes);

    fs::remove_all(store);
    delivery::PublishReport published;
    const Timing pub = _time([&] { published = delivery::publish(client, store, _rules(), _components()); });
    _report("publish into an empty store, warm", pub, bytes);
    std::printf("  publish / sha256sum: %.2f (goal <= 2); %llu chunk objects written\n", pub.wall / sha.wall,
                static_cast<unsigned long long>(published.chunks_written));
    const Timing again = _time([&] { delivery::publish(client, store, _rules(), _components()); });
    _report("publish again, every object stored", again, bytes);

    const auto survey = [&](delivery::SurveyMode mode) {
        delivery::Installer installer(published.manifest, client,
                                      std::make_shared<delivery::LocalSource>(store));
        const auto [todo, correct] = installer.survey({}, mode);
        if (!todo.empty()) std::printf("  unexpected: %zu files need work\n", todo.size());
    };
    _report("full survey, warm", _time([&] { survey(delivery::SurveyMode::Full); }), bytes);
    _report("quick survey, warm", _time([&] { survey(delivery::SurveyMode::Quick); }), bytes);
    _drop_cache(client);
    const Timing quick_cold = _time([&] { survey(delivery::SurveyMode::Quick); });
    _report("quick survey, tree dropped from the cache", quick_cold, bytes);
    _drop_cache(client);
    const Timing full_cold = _time([&] { survey(delivery::SurveyMode::Full); });
    _report("full survey, tree dropped from the cache", full_cold, bytes);
    std::printf("  full / quick, cold: %.0f\n", full_cold.wall / quick_cold.wall);
    fs::remove(client / std::string(delivery::VERIFIED));

    // An update that grows the largest archive by 64 MB (scaled) at its end, into an installed copy made
    // of links to the client's files (an install never writes into an old file, it replaces it).
    const fs::path game = folder / "game";
    fs::remove_all(game);
    fs::copy(client, game, fs::copy_options::recursive | fs::copy_options::create_hard_links);
    delivery::Installer(published.manifest, game, std::make_shared<delivery::LocalSource>(store)).survey();
    const fs::path archive = client / "Data/base-0.MPQ";
    fs::copy_file(archive, folder / "grown.MPQ", fs::copy_options::overwrite_existing);
    {
        std::ofstream grow(folder / "grown.MPQ", std::ios::binary | std::ios::app);
        const std::string more(64'000'000 / scale, 'g');
        grow.write(more.data(), static_cast<std::streamsize>(more.size()));
    }
    fs::rename(folder / "grown.MPQ", archive);
    const delivery::Manifest next = delivery::publish(client, store, _rules(), _components()).manifest;
    const auto reckon = [&](delivery::SurveyMode mode) {
        delivery::Installer installer(next, game, std::make_shared<delivery::LocalSource>(store));
        const auto todo = installer.survey({}, mode).first;
        return installer.expect(todo).downloaded;
    };
    std::uint64_t to_download = 0;
    const Timing check_quick = _time([&] { to_download = reckon(delivery::SurveyMode::Quick); });
    _report("update check: quick survey and its size", check_quick, bytes);
    std::printf("  %.1f MB to download\n", static_cast<double>(to_download) / 1e6);
    // The same check without trusting the record: every byte read, the old archive read for its chunks.
    const fs::path record = game / std::string(delivery::VERIFIED);
    fs::copy_file(record, folder / "record", fs::copy_options::overwrite_existing);
    const Timing check_full = _time([&] { to_download = reckon(delivery::SurveyMode::Full); });
    _report("update check: full survey and its size", check_full, bytes);
    fs::copy_file(folder / "record", record, fs::copy_options::overwrite_existing);
    fs::remove(folder / "record");
    delivery::Installer updater(next, game, std::make_shared<delivery::LocalSource>(store));
    const Timing update = _time([&] {
        const auto todo = updater.survey({}, delivery::SurveyMode::Quick).first;
        updater.install(todo);
    });
    _report("update from the store, quick survey", update, bytes);
    std::printf("  %.1f MB copied from the disk, %.1f MB fetched\n",
                static_cast<double>(updater.figures().reused) / 1e6,
                static_cast<double>(updater.figures().downloaded) / 1e6);
    fs::remove_all(game);
    return 0;
}
