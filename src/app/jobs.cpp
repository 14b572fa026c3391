#include "app/jobs.h"

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "app/texts.h"
#include "base/errors.h"

namespace vtl::app {

Value to_value(const JobRecord& job) {
    const auto number = [](std::uint64_t n) { return Value(static_cast<std::int64_t>(n)); };
    return Object{{"kind", job.kind},     {"active", job.active},     {"phase", job.phase},
                  {"detail", job.detail}, {"done", number(job.done)}, {"total", number(job.total)},
                  {"rate", job.rate},     {"error", job.error},       {"finished", job.finished},
                  {"paused", job.paused}};
}

bool Jobs::start(const std::string& kind, Work work, Ended ended) noexcept {
    {
        std::scoped_lock start(m_start_mutex);
        std::scoped_lock lock(m_job_mutex);
        if (m_job.active) return false;
        m_job = JobRecord{kind, true, "Starting...", "", 0, 0, 0.0, "", "", false};
        m_installer.reset();
        m_cancel_requested = false;
        m_pause_requested = false;
        m_work = work;
        m_ended = std::move(ended);
    }
    _spawn(kind, std::move(work));
    return true;
}

void Jobs::_spawn(const std::string& kind, Work work) noexcept {
    try {
        std::thread([self = shared_from_this(), kind, work = std::move(work)] {
            self->_run(kind, work);
        }).detach();
    } catch (const std::exception& e) {
        std::scoped_lock lock(m_job_mutex);
        m_job.active = false;
        m_job.error = texts::UNFORESEEN;
        m_job.detail = texts::kind_message(e);
        m_work = nullptr;
        m_ended = nullptr;
    }
}

void Jobs::_run(const std::string& kind, const Work& work) noexcept {
    std::string error;
    std::string detail;  // the technical words of a fault the player's sentence does not repeat
    bool succeeded = false;
    bool stopped = false;
    try {
        work();
        succeeded = true;
    } catch (const Cancelled&) {
        error = "Cancelled.";
        stopped = true;
    } catch (const Error& e) {
        error = e.what();  // written for the player: FilesInUse, FolderBusy, DiskFull and the others
    } catch (const std::exception& e) {
        error = texts::UNFORESEEN;
        detail = texts::kind_message(e);
        texts::trace("The " + kind + " job failed", e);
    } catch (...) {
        error = texts::UNFORESEEN;
        detail = "InternalError: an unknown failure.";
    }
    std::shared_ptr<core::delivery::Installer> dropped;  // released outside the lock
    Work done_with;
    Ended ended;
    JobRecord last;
    {
        std::scoped_lock lock(m_job_mutex);
        dropped = std::move(m_installer);
        if (stopped && m_pause_requested && !m_cancel_requested) {
            m_job.paused = true;
            m_job.phase = "Paused";
            m_job.rate = 0.0;
            return;
        }
        done_with = std::move(m_work);
        m_work = nullptr;
        ended = std::move(m_ended);
        m_ended = nullptr;
        if (succeeded) {
            m_job.finished = kind;
        } else {
            // The phase said what the job was doing; once it has failed, the error alone says where it is.
            m_job.error = std::move(error);
            if (!detail.empty()) m_job.detail = std::move(detail);
            m_job.phase.clear();
            m_job.rate = 0.0;
        }
        m_job.active = false;
        last = m_job;
    }
    if (ended) ended(last);
}

JobRecord Jobs::poll() const {
    std::scoped_lock lock(m_job_mutex);
    return m_job;
}

void Jobs::update(const std::function<void(JobRecord&)>& change) {
    std::scoped_lock lock(m_job_mutex);
    change(m_job);
}

void Jobs::attach(std::shared_ptr<core::delivery::Installer> installer) {
    std::scoped_lock lock(m_job_mutex);
    m_installer = std::move(installer);
    if (m_cancel_requested && m_installer) m_installer->cancel();
}

void Jobs::cancel() {
    Work done_with;  // released outside the lock
    Ended not_told;  // the player ended the job at the window: nothing to tell
    std::scoped_lock lock(m_job_mutex);
    if (m_job.paused) {
        m_job.paused = false;
        m_job.active = false;
        m_job.phase.clear();
        m_job.error = "Cancelled.";
        done_with = std::move(m_work);
        m_work = nullptr;
        not_told = std::move(m_ended);
        m_ended = nullptr;
        return;
    }
    if (m_installer) m_installer->cancel();
    if (m_job.active) m_cancel_requested = true;
    m_job.phase = "Cancelling...";
}

bool Jobs::pause() {
    std::scoped_lock lock(m_job_mutex);
    if (!m_job.active || m_job.paused || m_cancel_requested || m_pause_requested || !m_installer)
        return false;
    m_pause_requested = true;
    m_installer->cancel();
    m_job.phase = "Pausing...";
    return true;
}

bool Jobs::resume() {
    std::string kind;
    Work work;
    {
        std::scoped_lock start(m_start_mutex);
        std::scoped_lock lock(m_job_mutex);
        if (!m_job.paused) return false;
        m_job.paused = false;
        m_job.phase = "Resuming...";
        m_pause_requested = false;
        m_installer.reset();
        kind = m_job.kind;
        work = m_work;
    }
    _spawn(kind, std::move(work));
    return true;
}

bool Jobs::cancel_requested() const {
    std::scoped_lock lock(m_job_mutex);
    return m_cancel_requested;
}

}  // namespace vtl::app
