// Test program: installs STORE (a chunk store with manifest.json) into TARGET the way the launcher does,
// holding the game folder's lock, and holds its chunks back until the test lets it go on.
//   gated_install STORE TARGET GATE   once it holds the lock and waits for its first chunk it creates
//                                     GATE.held; its chunks come once GATE exists (at the latest after two
//                                     minutes), then prints "finished".
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "base/errors.h"
#include "core/delivery/installer.h"
#include "core/machine/folder_lock.h"
#include "platform/fs.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto GATE_LIMIT = 120s;

// A local store whose chunks wait for the gate file.
class GatedSource final : public vtl::core::delivery::ChunkSource {
public:
    GatedSource(fs::path root, fs::path gate) : m_inner(std::move(root)), m_gate(std::move(gate)) {}
    std::string get(std::string_view digest) const override {
        if (!m_announced.exchange(true)) vtl::platform::write_atomic(m_gate.string() + ".held", "held");
        const auto deadline = std::chrono::steady_clock::now() + GATE_LIMIT;
        std::error_code ec;
        while (!fs::exists(m_gate, ec) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        return m_inner.get(digest);
    }

private:
    vtl::core::delivery::LocalSource m_inner;
    fs::path m_gate;
    mutable std::atomic<bool> m_announced{false};
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: gated_install STORE TARGET GATE\n", stderr);
        return 2;
    }
    try {
        const fs::path store = argv[1];
        const fs::path target = argv[2];
        fs::create_directories(target);
        const vtl::platform::FileLock lock = vtl::core::machine::lock_game_folder(target);
        auto manifest =
            vtl::core::delivery::parse_manifest(vtl::platform::read_file(store / "manifest.json"));
        vtl::core::delivery::Installer installer(std::move(manifest), target,
                                                 std::make_shared<GatedSource>(store, argv[3]), 2);
        installer.install(installer.survey().first, [](auto...) {});
        std::puts("finished");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", vtl::describe(e).c_str());
        return 1;
    }
}
