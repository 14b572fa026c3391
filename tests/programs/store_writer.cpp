// Test program: a snapshot in another process, held between storing its bytes and writing its record.
//   store_writer STORE GATE BYTES   takes the store's lock, stores BYTES as an object, creates GATE.held,
//                                   waits for GATE (at the latest two minutes), then writes a record naming
//                                   that object and lets the lock go.
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>

#include "core/snapshots/store.h"
#include "platform/fs.h"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    namespace snapshots = vtl::core::snapshots;
    using namespace std::chrono_literals;
    if (argc != 4) {
        std::fputs("usage: store_writer STORE GATE BYTES\n", stderr);
        return 2;
    }
    try {
        const fs::path store = argv[1];
        const fs::path gate = argv[2];
        const std::string bytes = argv[3];
        const snapshots::StoreLock lock = snapshots::store_lock(store);
        snapshots::Snapshot snapshot;
        snapshot.taken = 1.0;  // older than any snapshot of the test's own
        snapshot.reason = "play";
        snapshot.root = "other game";
        snapshot.files.push_back({"Config.wtf", bytes.size(), 0, snapshots::put_object(store, bytes)});
        vtl::platform::write_atomic(gate.string() + ".held", "held");
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        std::error_code ec;
        while (!fs::exists(gate, ec) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        snapshots::put_record(store, std::move(snapshot));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "store_writer: %s\n", e.what());
        return 1;
    }
}
