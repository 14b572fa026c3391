/*
 * Checks the queue of waits that is drained before a launcher ends: waits run in the order they
 * were added, a failing or empty one does not block the next, and a future ends its wait however
 * it is settled.
 */
#include "core/launch/exit_waits.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>

namespace vtl::core::launch {
namespace {

TEST(ExitWaits, RunsEveryWaitOnceInOrderIncludingThoseAddedMeanwhile) {
    ExitWaits waits;
    std::string ran;
    waits.add([&] { ran += "a"; });
    waits.add([&] {
        ran += "b";
        // Queued while wait_all() is already draining, so it lands behind "c", which was there
        // before; hence "abcd".
        waits.add([&] { ran += "d"; });
    });
    waits.add([&] { ran += "c"; });
    EXPECT_EQ(waits.pending(), 3u);
    waits.wait_all();
    EXPECT_EQ(ran, "abcd");
    EXPECT_EQ(waits.pending(), 0u);
    waits.wait_all();
    EXPECT_EQ(ran, "abcd");
}

TEST(ExitWaits, AFailingWaitDoesNotStopTheOthers) {
    ExitWaits waits;
    bool later = false;
    waits.add([] { throw std::runtime_error("gone"); });
    waits.add(ExitWaits::Wait{});
    waits.add([&] { later = true; });
    waits.wait_all();
    EXPECT_TRUE(later);
}

TEST(ExitWaits, AFutureEndsItsWaitWithAValueAnErrorOrABrokenPromise) {
    ExitWaits waits;
    std::promise<void> value, error;
    waits.add(value.get_future().share());
    waits.add(error.get_future().share());
    {
        // Destroying an unfulfilled promise stores a broken_promise error in the shared state, so
        // a wait on its future ends.
        std::promise<void> broken;
        waits.add(broken.get_future().share());
    }
    waits.add(std::shared_future<void>{});
    value.set_value();
    error.set_exception(std::make_exception_ptr(std::runtime_error("failed")));
    waits.wait_all();
    EXPECT_EQ(waits.pending(), 0u);
}

}  // namespace
}  // namespace vtl::core::launch
