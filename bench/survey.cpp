// Survey throughput: whole-file SHA-256 over several large files already in the page cache, on one
// and on two hashing threads, against `openssl dgst -sha256` over the same files.
// Usage: bench_survey [FOLDER [FILES [MIB_EACH]]]   (default: /tmp/vtl-bench-survey 4 256)
// Goals: one-thread survey >= 0.9 x openssl; two threads >= 1.6 x one thread.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/delivery/installer.h"
#include "timing.h"

namespace {

namespace fs = std::filesystem;
using vtl::core::delivery::FileRecord;
using vtl::core::delivery::Manifest;

// Both fields start at 1e30, so the first round replaces them. cpu belongs to the round with the
// shortest wall clock and need not be the smallest processor time seen.
struct Timing {
    double wall = 1e30;  // best of the rounds
    double cpu = 1e30;   // processor time of that best round
};

// On a shared machine the wall clock depends on the other load; processor time much less so.
Timing _time(const std::function<void()>& run, int rounds = 3) {
    Timing best;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        // cpu_seconds also counts ended children. That is how the openssl runs get a processor
        // time: std::system waits for its child, so the child has ended before the second reading.
        const double cpu_start = vtl::bench::cpu_seconds();
        run();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (wall < best.wall) best = {wall, vtl::bench::cpu_seconds() - cpu_start};
    }
    return best;
}

// Keeps a file that already has the wanted size, so a repeated run goes straight to the timing.
// Size alone decides that; the contents are not compared.
void _make_file(const fs::path& path, std::uint64_t size, unsigned seed) {
    if (fs::exists(path) && fs::file_size(path) == size) return;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // 1 << 17 words of 8 bytes make a block of 1 MiB.
    std::vector<std::uint64_t> block(1 << 17);
    // A xorshift generator that starts at zero stays at zero, and the + 1 keeps seed 0 from
    // starting there. Different seeds give the files different contents.
    std::uint64_t state = 0x9e3779b97f4a7c15ull * (seed + 1);
    for (std::uint64_t written = 0; written < size; written += block.size() * 8) {
        for (std::uint64_t& word : block) {
            state ^= state << 13, state ^= state >> 7, state ^= state << 17;
            word = state;
        }
        // The last write is cut to what is left: a size of 1.5 MiB writes 1 MiB and then 0.5 MiB.
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(std::min<std::uint64_t>(block.size() * 8, size - written)));
    }
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path folder = argc > 1 ? argv[1] : "/tmp/vtl-bench-survey";
    const int files = argc > 2 ? std::atoi(argv[2]) : 4;
    // The shift turns MiB into bytes: the default 256 becomes 268435456.
    const std::uint64_t size = (argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 256) << 20;
    fs::create_directories(folder);

    Manifest manifest;
    std::string names;
    for (int i = 0; i < files; ++i) {
        const std::string name = "file" + std::to_string(i) + ".bin";
        _make_file(folder / name, size, static_cast<unsigned>(i));
        FileRecord record;
        record.path = name;
        record.size = size;
        record.sha256 =
            vtl::core::delivery::file_sha256(folder / name);  // also brings the file into the cache
        manifest.files.push_back(record);
        // The quotes keep a folder name with spaces one argument for the shell that std::system
        // starts.
        names += " '" + (folder / name).string() + "'";
    }
    // The total over the files, 4 x 256 = 1024 MiB by default; every rate below divides it by a
    // time.
    const double mib = static_cast<double>(size) * files / (1 << 20);
    std::printf("%d files of %llu MiB in %s (page cache warm)\n", files,
                static_cast<unsigned long long>(size >> 20), folder.c_str());

    // The records hold the sizes and digests just taken from these files, so the survey must find
    // no work; if it does, the figures would not measure plain hashing and the run ends. Building
    // the Installer is part of the measured time.
    const auto survey = [&](std::size_t workers) {
        vtl::core::delivery::Installer installer(
            manifest, folder, std::make_shared<vtl::core::delivery::LocalSource>(folder), workers);
        if (!installer.survey().first.empty())
            throw std::runtime_error("survey found work in unchanged files");
    };
    const std::string openssl = "openssl dgst -sha256" + names + " >/dev/null";
    const Timing t_openssl = _time([&] {
        if (std::system(openssl.c_str()) != 0) throw std::runtime_error("openssl failed");
    });
    const Timing t_one = _time([&] { survey(1); });
    const Timing t_two = _time([&] { survey(2); });
    // Hashes the files one after another on this thread, for comparison with the one-thread
    // survey.
    const Timing t_build = _time([&] {
        for (const FileRecord& file : manifest.files) vtl::core::delivery::hash_file(folder / file.path);
    });

    std::printf("load average during the run: %.1f on %u cores\n", vtl::bench::load_average(),
                std::thread::hardware_concurrency());
    std::printf("                          wall clock     processor time   cores used\n");
    const auto row = [&](const char* name, const Timing& t, const char* note) {
        // Cores used is processor time over wall clock: 2 s of processor time within 1 s prints
        // 2.00.
        std::printf("%-24s %8.1f MiB/s  %8.1f MiB/cpu-s  %5.2f  %s\n", name, mib / t.wall, mib / t.cpu,
                    t.cpu / t.wall, note);
    };
    row("openssl dgst -sha256", t_openssl, "");
    row("survey, 1 thread", t_one, "");
    row("survey, 2 threads", t_two, "");
    row("hash_file, 1 thread", t_build, "(chunk digests and whole digest, as the builder hashes)");
    // Speed is the inverse of time, so the reference's time goes on top: openssl at 1.00 s and the
    // survey at 1.25 s give 0.80, below the goal.
    std::printf("survey 1 thread / openssl: %.2f wall, %.2f processor time   (goal >= 0.90)\n",
                t_openssl.wall / t_one.wall, t_openssl.cpu / t_one.cpu);
    std::printf("survey 2 threads / 1 thread: %.2f wall                       (goal >= 1.60)\n",
                t_one.wall / t_two.wall);
    return 0;
}
