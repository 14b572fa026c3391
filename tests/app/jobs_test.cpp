#include "app/jobs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include "app/texts.h"
#include "base/errors.h"

namespace vtl::app {
namespace {

using namespace std::chrono_literals;

TEST(Jobs, AFaultNobodyWordedReadsAsASentenceWithItsKindInTheDetail) {
    struct Case {
        const char* name;
        std::function<void()> fault;
        std::string error;
        std::string detail;
    };
    const std::string unforeseen(texts::UNFORESEEN);
    const std::string io = std::make_error_code(std::errc::io_error).message();
    const Case cases[] = {
        // Our own error's sentence stands, and the detail the job had stays.
        {"our own error", [] { throw DiskFull("No room on D:."); }, "No room on D:.", "Data/a.MPQ"},
        {"a standard error", [] { throw std::invalid_argument("bad value"); }, unforeseen,
         "InvalidValue: bad value"},
        {"a system error",
         [] { throw std::system_error(std::make_error_code(std::errc::io_error), "cannot sync x"); },
         unforeseen, "SystemError: cannot sync x: " + io},
        {"anything at all", [] { throw 7; }, unforeseen, "InternalError: an unknown failure."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto jobs = std::make_shared<Jobs>();
        // The worker may still be inside set_value when this thread has the record and moves on, so the
        // promise lives as long as the worker's copy of the hook does.
        const auto last = std::make_shared<std::promise<JobRecord>>();
        std::future<JobRecord> ended = last->get_future();
        const auto work = [&] {
            jobs->update([](JobRecord& j) { j.detail = "Data/a.MPQ"; });
            c.fault();
        };
        ASSERT_TRUE(jobs->start("install", work, [last](const JobRecord& job) { last->set_value(job); }));
        ASSERT_EQ(ended.wait_for(120s), std::future_status::ready);
        const JobRecord job = ended.get();
        EXPECT_EQ(job.error, c.error);
        EXPECT_EQ(job.detail, c.detail);
        EXPECT_FALSE(job.active);
    }
}

}  // namespace
}  // namespace vtl::app
