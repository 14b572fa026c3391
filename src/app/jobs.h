// The one job the bridge runs at a time (install, verify, update, repair or the launcher update): the
// record the page polls, the worker thread the job runs on, and its cancellation. Called from the
// page's call threads, the job worker and the installer's pool (through the progress callbacks); one
// lock guards the record, the job's installer and the cancel request, and the start lock makes the
// test for a running job and the start of the next one a single step.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/json.h"
#include "core/delivery/installer.h"

namespace vtl::app {

/// Progress of the latest job, members in the order the page receives them.
struct JobRecord {
    std::string kind;  // "install", "verify", "update", "repair" or "launcher"
    bool active = false;
    std::string phase;
    std::string detail;  // the manifest path being worked on, or empty; after a fault, its technical words
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    double rate = 0.0;  // bytes per second since the current download began
    std::string error;
    std::string finished;
    // Stopped by the player with what it downloaded kept; still the one job until it is resumed or
    // cancelled (active stays true).
    bool paused = false;

    friend bool operator==(const JobRecord&, const JobRecord&) = default;
};

/// The job record as the page receives it.
vtl::Value to_value(const JobRecord& job);

/// The job slot. Held through a std::shared_ptr: the worker thread owns it while the job runs, so a
/// window that closes mid-job ends the job where it stands.
class Jobs : public std::enable_shared_from_this<Jobs> {
public:
    using Work = std::function<void()>;
    /// Called on the worker thread with the final record once a job has ended (not when it paused),
    /// outside the lock. Must not throw.
    using Ended = std::function<void(const JobRecord&)>;

    /// Starts `work` on a worker thread of its own as the job `kind`, unless a job is running: false
    /// then, and nothing starts. The job ends with `finished` set to `kind`, or with `error` set to what
    /// stopped it: "Cancelled.", our own errors' sentences as they stand, anything else as
    /// texts::UNFORESEEN with "{kind}: {message}" in `detail` (also written to the error stream); `ended`
    /// (may be empty) then hears of it.
    /// Never throws.
    bool start(const std::string& kind, Work work, Ended ended = {}) noexcept;

    /// A copy of the record.
    JobRecord poll() const;
    /// Applies `change` to the record under its lock; `change` must not call out.
    void update(const std::function<void(JobRecord&)>& change);

    /// Makes `installer` the one a cancel reaches; a cancel that came before stops it at once.
    void attach(std::shared_ptr<core::delivery::Installer> installer);
    /// Asks the running job to stop; the phase says "Cancelling..." until the job ends. A paused job
    /// ends at once with "Cancelled.".
    void cancel();
    /// Stops the running job's downloads as a cancel does, but the job stays the one job, paused
    /// ("Paused") with its figures, until resume() or cancel(). False, and nothing changes, unless the
    /// job has an installer at work.
    bool pause();
    /// Runs the paused job's work again (its installer finds what was downloaded); false when no job
    /// is paused.
    bool resume();
    /// True once the running job has been asked to stop; a job without an installer looks itself.
    bool cancel_requested() const;

private:
    void _run(const std::string& kind, const Work& work) noexcept;
    /// Starts the worker thread of `kind`; needs nothing locked.
    void _spawn(const std::string& kind, Work work) noexcept;

    std::mutex m_start_mutex;
    mutable std::mutex m_job_mutex;  // guards the members below
    JobRecord m_job;
    std::shared_ptr<core::delivery::Installer> m_installer;
    bool m_cancel_requested = false;
    bool m_pause_requested = false;
    Work m_work;    // the running or paused job's work, kept for a resume; empty once the job ended
    Ended m_ended;  // told of the running or paused job's end; empty once the job ended
};

}  // namespace vtl::app
