#include "app/jobs.h"

#include <gtest/gtest.h>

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
        std::promise<JobRecord> last;
        const auto work = [&] {
            jobs->update([](JobRecord& j) { j.detail = "Data/a.MPQ"; });
            c.fault();
        };
        ASSERT_TRUE(jobs->start("install", work, [&](const JobRecord& job) { last.set_value(job); }));
        const JobRecord job = last.get_future().get();
        EXPECT_EQ(job.error, c.error);
        EXPECT_EQ(job.detail, c.detail);
        EXPECT_FALSE(job.active);
    }
}

}  // namespace
}  // namespace vtl::app
