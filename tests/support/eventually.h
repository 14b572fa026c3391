// Polling for a condition that another process brings about, with a generous limit for a loaded machine.
#pragma once

#include <chrono>
#include <thread>

namespace vtl::test {

/// Calls `done` every `period` until it answers true (then true) or `limit` has passed (then false).
template <typename Done>
bool eventually(Done done, std::chrono::seconds limit = std::chrono::seconds(90),
                std::chrono::milliseconds period = std::chrono::milliseconds(50)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(period);
    }
    return true;
}

}  // namespace vtl::test
