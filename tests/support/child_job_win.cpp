// Linked into every Windows test executable (not into the support library, whose unreferenced objects
// the linker leaves out). Before any test runs, the test process puts itself into a job that kills
// every process in it once the job's last handle closes, and keeps that handle open until it ends:
// whatever a test started and left running (a stand-in client waiting for a signal that a failed test
// never wrote, a console host, a test program) ends with the test process instead of outliving it.
// Under Wine that matters doubly: a Windows program started there keeps the Linux error stream of the
// process that started it, so a leftover one holds the test runner's output pipe open and the runner
// waits on it until its time-out. Programs a test starts join the job on their own (no one here asks
// to break away); Linux programs started through tests/support/unix_child.py are not Windows
// processes and end on their own when the test process is gone.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>

namespace vtl::test {
namespace {

bool _join_kill_on_close_job() noexcept {
    // Not inheritable, and never closed here: the handle closes when the process ends.
    const HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job && ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) &&
        ::AssignProcessToJobObject(job, ::GetCurrentProcess()))
        return true;
    // Tests still run; only a leftover child may then outlive them.
    std::fprintf(stderr,
                 "note: the test process could not join a job (error %lu); children it leaves "
                 "running will outlive it\n",
                 ::GetLastError());
    return false;
}

[[maybe_unused]] const bool IN_KILL_ON_CLOSE_JOB = _join_kill_on_close_job();

}  // namespace
}  // namespace vtl::test
