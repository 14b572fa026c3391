// Packs a ~300 MB archive of mixed compressible and random files in /tmp, then reads every file back,
// and compares reading with the bare zlib inflate of the same sectors. Prints MB/s (1 MB = 10^6 bytes).
// Usage: bench_mpq_archive [TOTAL_MB]   (default 300; the folder /tmp/vtl-mpq-bench is removed at the end)
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/archive/archives.h"
#include "mpq/format.h"
#include "mpq/writer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double _seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Text that compresses about as well as game scripts do: words drawn from a small vocabulary.
std::string _text(std::size_t size, std::mt19937& random) {
    static const char* const WORDS[] = {
        "local ",     "function ",     "end\n",  "if ", "then ", "return ",     "self.", "frame",
        ":SetPoint(", "\"TOPLEFT\", ", "nil",    ", ",  "0)\n",  "for i = 1, ", "do\n",  "UIParent",
        "  ",         "-- ",           "button", "_G[", "]",     "= ",          "true",  "false\n"};
    std::string out;
    out.reserve(size + 32);
    while (out.size() < size) out += WORDS[random() % (sizeof WORDS / sizeof *WORDS)];
    out.resize(size);
    return out;
}

std::string _noise(std::size_t size, std::mt19937& random) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i + 4 <= size; i += 4) {
        const std::uint32_t r = random();
        std::memcpy(out.data() + i, &r, 4);
    }
    return out;
}

std::map<std::string, fs::path> _make_sources(const fs::path& dir, std::uint64_t total) {
    std::mt19937 random(42);
    std::map<std::string, fs::path> files;
    std::uint64_t made = 0;
    for (int i = 0; made < total; ++i) {
        const std::size_t size = 4096 + random() % (4 << 20);  // 4 KiB to 4 MiB
        const bool compressible = i % 2 == 0;
        const std::string content = compressible ? _text(size, random) : _noise(size, random);
        std::string file = "f";
        file += std::to_string(i);
        file += compressible ? ".lua" : ".ogg";
        const fs::path path = dir / file;
        std::ofstream(path, std::ios::binary)
            .write(content.data(), static_cast<std::streamsize>(content.size()));
        files[std::string(compressible ? "Interface\\Scripts\\" : "Sound\\Music\\") +
              path.filename().string()] = path;
        made += size;
    }
    return files;
}

struct Timing {
    double wall = 0;  // seconds
    double cpu = 0;   // CPU seconds of the whole process, all threads
};

// The best of `rounds` runs by wall clock, and the mean CPU time per run.
template <class Fn>
Timing _timed(int rounds, Fn&& fn) {
    Timing t{1e30, 0};
    for (int i = 0; i < rounds; ++i) {
        const Clock::time_point start = Clock::now();
        const std::clock_t cpu_start = std::clock();
        fn();
        t.cpu += double(std::clock() - cpu_start) / CLOCKS_PER_SEC / rounds;
        t.wall = std::min(t.wall, _seconds_since(start));
    }
    return t;
}

struct StoredFile {
    std::string bytes;
    vtl::mpq::BlockEntry block;
};

std::vector<StoredFile> _load_stored(const fs::path& archive_path, const std::vector<std::string>& names,
                                     std::uint32_t& sector_size) {
    vtl::mpq::Archive archive = vtl::core::archive::open_archive(archive_path);
    sector_size = archive.sector_size;
    std::vector<StoredFile> stored;
    for (const std::string& name : names) {
        const vtl::mpq::BlockEntry block = *archive.entry(name);
        stored.push_back({archive.read_stored(block.file_position, block.stored_size), block});
    }
    return stored;
}

// zlib alone inflating every compressed sector, the stored bytes already in memory and one stream
// reused: the floor under any reader.
void _inflate_all(const std::vector<StoredFile>& stored, std::uint32_t sector_size) {
    std::string buffer(sector_size, '\0');
    z_stream z{};
    inflateInit(&z);
    for (const auto& [bytes, block] : stored) {
        const std::size_t n = (block.file_size + sector_size - 1) / sector_size;
        std::uint32_t remaining = block.file_size;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t begin = vtl::mpq::load_u32(bytes.data() + 4 * i);
            const std::uint32_t end = vtl::mpq::load_u32(bytes.data() + 4 * i + 4);
            const std::uint32_t expected = std::min(sector_size, remaining);
            remaining -= expected;
            if (end - begin >= expected) continue;  // raw: nothing to inflate
            inflateReset(&z);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + begin + 1));
            z.avail_in = end - begin - 1;
            z.next_out = reinterpret_cast<Bytef*>(buffer.data());
            z.avail_out = expected;
            if (inflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
        }
    }
    inflateEnd(&z);
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t total = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 300) * 1000000ull;
    const fs::path root = fs::temp_directory_path() / "vtl-mpq-bench";
    fs::remove_all(root);
    fs::create_directories(root / "src");
    const std::map<std::string, fs::path> files = _make_sources(root / "src", total);
    std::uint64_t content_bytes = 0;
    for (const auto& [name, path] : files) content_bytes += fs::file_size(path);
    const double mb = content_bytes / 1e6;
    std::printf("%zu files, %.1f MB of content (half text, half random); %u hardware threads\n", files.size(),
                mb, std::thread::hardware_concurrency());

    // CPU seconds are printed beside wall-clock ones: on a shared machine they show how much of the
    // wall time a step really had, and how well the pack spread over the cores.
    for (unsigned threads : {1u, 0u}) {
        const Timing t = _timed(1, [&] { vtl::mpq::build(files, root / "bench.MPQ", 3, true, threads); });
        std::printf(
            "pack (%s): %.2f s, %.1f MB/s; %.2f CPU s (%.2f cores busy), %.1f MB per CPU s; archive %.1f "
            "MB\n",
            threads == 1 ? "1 thread" : "all cores", t.wall, mb / t.wall, t.cpu, t.cpu / t.wall, mb / t.cpu,
            fs::file_size(root / "bench.MPQ") / 1e6);
    }

    const std::vector<std::string> names = *vtl::core::archive::read_listfile(root / "bench.MPQ");
    const Timing read = _timed(3, [&] {
        std::uint64_t read_bytes = 0;
        vtl::core::archive::read_members(root / "bench.MPQ", names,
                                         [&](const std::string&, const std::optional<std::string>& content) {
                                             read_bytes += content.value_or(std::string()).size();
                                         });
        if (read_bytes != content_bytes) std::abort();
    });
    std::uint32_t sector_size = 0;
    const std::vector<StoredFile> stored = _load_stored(root / "bench.MPQ", names, sector_size);
    const Timing inflate = _timed(3, [&] { _inflate_all(stored, sector_size); });
    std::printf("read every file (warm cache): %.2f s, %.1f MB/s; %.2f CPU s, %.1f MB per CPU s\n", read.wall,
                mb / read.wall, read.cpu, mb / read.cpu);
    std::printf("bare zlib inflate of the same sectors: %.2f s, %.1f MB/s of content; %.2f CPU s\n",
                inflate.wall, mb / inflate.wall, inflate.cpu);
    std::printf("read / inflate: %.2f by wall clock, %.2f by CPU time\n", read.wall / inflate.wall,
                read.cpu / inflate.cpu);
    fs::remove_all(root);
    return 0;
}
