// Test program: installs STORE (a chunk store with manifest.json) into TARGET the way the launcher
// does, but slowly, so that the tests can stop it at a chosen moment and see what it leaves behind.
//   slow_install STORE TARGET DELAY_MS  takes DELAY_MS for every chunk and writes "started" once the
//                                       first chunk is on disk;
//   slow_install STORE TARGET hold      holds every chunk back until Ctrl+C, and writes "holding" once
//                                       the first one is held.
// Ctrl+C cancels as in `vantorel-tool install`: "Cancelled." and exit code 130.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/delivery/installer.h"
#include "platform/console.h"
#include "platform/fs.h"

namespace {

using namespace std::chrono_literals;

constexpr int EXIT_INTERRUPTED = 130;
// A held chunk goes on after this long even without Ctrl+C, so that a failing test cannot hang.
constexpr auto HOLD_LIMIT = 120s;

// Opened once, by Ctrl+C.
class Gate {
public:
    void open() {
        {
            std::scoped_lock lock(m_open_mutex);
            m_open = true;
        }
        m_opened.notify_all();
    }
    void wait() {
        std::unique_lock lock(m_open_mutex);
        m_opened.wait_for(lock, HOLD_LIMIT, [this] { return m_open; });
    }

private:
    std::mutex m_open_mutex;  // guards m_open
    std::condition_variable m_opened;
    bool m_open = false;
};

// A local store that is slow: every chunk takes `delay_ms`, or, with a gate, waits for the gate.
class SlowSource final : public vtl::core::delivery::ChunkSource {
public:
    SlowSource(std::filesystem::path root, int delay_ms, std::shared_ptr<Gate> gate)
        : m_inner(std::move(root)), m_delay(delay_ms), m_gate(std::move(gate)) {}
    std::string get(std::string_view digest) const override {
        if (m_gate) {
            if (!m_announced.exchange(true)) {
                std::puts("holding");
                std::fflush(stdout);
            }
            m_gate->wait();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(m_delay));
        return m_inner.get(digest);
    }

private:
    vtl::core::delivery::LocalSource m_inner;
    int m_delay;
    std::shared_ptr<Gate> m_gate;
    mutable std::atomic<bool> m_announced{false};
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: slow_install STORE TARGET DELAY_MS|hold\n", stderr);
        return 2;
    }
    try {
        const std::filesystem::path store = argv[1];
        const bool hold = std::string(argv[3]) == "hold";
        auto gate = hold ? std::make_shared<Gate>() : nullptr;
        auto manifest =
            vtl::core::delivery::parse_manifest(vtl::platform::read_file(store / "manifest.json"));
        vtl::core::delivery::cleanup_parts(argv[2], manifest.files);
        vtl::core::delivery::Installer installer(
            std::move(manifest), argv[2],
            std::make_shared<SlowSource>(store, hold ? 0 : std::atoi(argv[3]), gate), 2);
        // Cancel first, then release the held chunks: the installer sees the cancel once they arrive.
        vtl::platform::InterruptWatch watch([&installer, gate] {
            installer.cancel();
            if (gate) gate->open();
        });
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
    } catch (const vtl::Cancelled&) {
        std::fputs("Cancelled.\n", stderr);
        return EXIT_INTERRUPTED;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", vtl::describe(e).c_str());
        return 1;
    }
}
