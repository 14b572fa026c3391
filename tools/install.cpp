// vantorel-tool install SOURCE TARGET_DIR [--repair] [--ca-file PEM] [--limit-rate BYTES_PER_SECOND]
// [--mirror BASE]... [--proxy URL]
#include <atomic>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/text.h"
#include "core/delivery/installer.h"
#include "core/delivery/signed_document.h"
#include "core/machine/folder_lock.h"
#include "platform/console.h"
#include "platform/http.h"
#include "platform/proxy.h"
#include "tools/args.h"
#include "tools/commands.h"
#include "tools/progress.h"
#include "tools/source.h"

namespace vtl::tools {
namespace {

namespace fs = std::filesystem;

// The exit code of a program that Ctrl+C stopped.
constexpr int EXIT_INTERRUPTED = 130;
constexpr std::size_t WORKERS = 8;

}  // namespace

int install_main(int argc, char** argv) {
    const Args args = parse_args(
        argc, argv, 2, {"--ca-file", "--limit-rate", "--mirror", "--proxy", "--publisher-key"}, {"--repair"});
    SourceOptions options{args.value("--ca-file").value_or(""), args.all("--mirror")};
    options.public_key = args.value("--publisher-key").value_or("");
    try {
        options.proxy =
            platform::proxy_address(args.value("--proxy").value_or(""), platform::socks_proxy_supported());
    } catch (const std::invalid_argument& e) {
        throw UsageError(std::string("--proxy: ") + e.what());
    }
    if (const auto rate = args.value("--limit-rate")) {
        std::uint64_t n = 0;
        const auto [end, error] = std::from_chars(rate->data(), rate->data() + rate->size(), n);
        if (error != std::errc() || end != rate->data() + rate->size() || rate->empty())
            throw UsageError("--limit-rate takes a whole number of bytes per second");
        options.limit_rate = n;
    }
    const Published published = make_source(args.positional[0], options);
    const core::delivery::Manifest manifest = core::delivery::parse_manifest(published.manifest_text);
    core::delivery::check_expiry(manifest.expires, "the manifest");
    const fs::path target = path_from_utf8(args.positional[1]);
    fs::create_directories(target);
    // Held to the end: a launcher or another tool working on the same folder waits its turn.
    std::optional<platform::FileLock> lock;
    try {
        lock.emplace(core::machine::lock_game_folder(target));
    } catch (const FolderBusy& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    core::delivery::Installer installer(manifest, target, published.chunks, WORKERS);
    // Built before the installer starts threads, so that Ctrl+C reaches the watch and cancels cleanly.
    // A chunk in flight is finished first, which can take a while on a slow line: say so at once.
    std::atomic<bool> told{false};
    platform::InterruptWatch watch([&installer, &told] {
        installer.cancel();
        if (!told.exchange(true)) std::fputs("\nCancelling...\n", stderr);
    });
    try {
        std::vector<core::delivery::FileRecord> todo = manifest.files;
        if (!args.flag("--repair")) {
            std::size_t correct = 0;
            SurveyLine surveying(manifest.files);
            std::tie(todo, correct) = installer.survey(
                [&](std::size_t i, std::size_t n, const std::string& path) { surveying.update(i, n, path); });
            surveying.clear();
            std::fprintf(stderr, "%s correct, %zu to install\n", count_of(correct, "file").c_str(),
                         todo.size());
        }
        ProgressLine line("installing");
        std::uint64_t bytes = 0;
        for (const core::delivery::FileRecord& file : todo) bytes += file.size;
        const std::size_t count =
            installer.install(todo, [&](std::uint64_t done, std::uint64_t total, const std::string&, double) {
                line.update(done, total);
            });
        line.finish();
        // The chunks an interrupted run left in ".part" files have been read; what is left is waste.
        if (const std::size_t removed = core::delivery::cleanup_parts(target, manifest.files))
            std::fprintf(stderr, "removed %s of an earlier run\n",
                         count_of(removed, "unfinished file").c_str());
        const core::delivery::InstallFigures figures = installer.figures();
        std::printf("installed %s (%s) of version %s into %s\n", count_of(count, "file").c_str(),
                    human_bytes(static_cast<double>(bytes)).c_str(), manifest.version.c_str(),
                    utf8_of(target).c_str());
        std::printf("reused %s already on disk, downloaded %s\n",
                    human_bytes(static_cast<double>(figures.reused)).c_str(),
                    human_bytes(static_cast<double>(figures.downloaded)).c_str());
        return 0;
    } catch (const Cancelled&) {
        std::fputs("\nCancelled.\n", stderr);
        return EXIT_INTERRUPTED;
    } catch (const ChunkError& e) {
        std::fprintf(stderr, "\n%s\n", e.what());
        return 1;
    }
}

}  // namespace vtl::tools
