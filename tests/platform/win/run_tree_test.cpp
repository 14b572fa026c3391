// Captured runs on Windows: what the system would run in a program's place is refused.
#include "platform/run.h"

#include <gtest/gtest.h>

#include "support/expect_throw.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace vtl::platform {
namespace {

using namespace std::chrono_literals;

TEST(RunCapturedTree, RefusesBatchFiles) {
    test::TempDir dir;
    for (const char* name : {"grant.bat", "grant.CMD"}) {
        SCOPED_TRACE(name);
        test::write_file(dir / name, "@echo off\r\necho hello\r\n");
        test::expect_system_error([&] { run_captured(dir / name, {"a & b"}, 60s); },
                                  std::errc::invalid_argument);
    }
}

}  // namespace
}  // namespace vtl::platform
