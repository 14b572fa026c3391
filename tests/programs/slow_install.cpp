// Test program: installs STORE (a chunk store with manifest.json) into TARGET the way the launcher
// does, but takes DELAY_MS for every chunk, and writes "started" once the first chunk is on disk.
// The tests stop it at a chosen moment to see what an interrupted install leaves behind.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <thread>

#include "core/installer.h"
#include "platform/fs.h"

namespace {

class SlowSource final : public vtl::core::ChunkSource {
public:
    SlowSource(std::filesystem::path root, int delay_ms) : m_inner(std::move(root)), m_delay(delay_ms) {}
    std::string get(std::string_view digest) const override {
        std::this_thread::sleep_for(std::chrono::milliseconds(m_delay));
        return m_inner.get(digest);
    }

private:
    vtl::core::LocalSource m_inner;
    int m_delay;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: slow_install STORE TARGET DELAY_MS\n", stderr);
        return 2;
    }
    try {
        const std::filesystem::path store = argv[1];
        auto manifest = vtl::core::parse_manifest(vtl::platform::read_file(store / "manifest.json"));
        vtl::core::cleanup_parts(argv[2]);
        vtl::core::Installer installer(std::move(manifest), argv[2],
                                       std::make_shared<SlowSource>(store, std::atoi(argv[3])), 2);
        auto [todo, correct] = installer.survey();
        bool started = false;
        installer.install(todo, [&](auto...) {
            if (started) return;
            started = true;
            std::puts("started");
            std::fflush(stdout);
        });
        std::puts("finished");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", vtl::describe(e).c_str());
        return 1;
    }
}
