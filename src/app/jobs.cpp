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
                  {"rate", job.rate},     {"error", job.error},       {"finished", job.finished}};
}

bool Jobs::start(const std::string& kind, Work work) noexcept {
    {
        std::scoped_lock start(m_start_mutex);
        std::scoped_lock lock(m_job_mutex);
        if (m_job.active) return false;
        m_job = JobRecord{kind, true, "Starting...", "", 0, 0, 0.0, "", ""};
        m_installer.reset();
        m_cancel_requested = false;
    }
    try {
        std::thread([self = shared_from_this(), kind, work = std::move(work)] {
            self->_run(kind, work);
        }).detach();
    } catch (const std::exception& e) {
        std::scoped_lock lock(m_job_mutex);
        m_job.active = false;
        m_job.error = texts::kind_message(e);
    }
    return true;
}

void Jobs::_run(const std::string& kind, const Work& work) noexcept {
    std::string error;
    bool succeeded = false;
    try {
        work();
        succeeded = true;
    } catch (const Cancelled&) {
        error = "Cancelled.";
    } catch (const Error& e) {
        error = e.what();  // written for the player: FilesInUse, FolderBusy, DiskFull and the others
    } catch (const std::exception& e) {
        error = texts::kind_message(e);
        texts::trace("The " + kind + " job failed", e);
    } catch (...) {
        error = "InternalError: an unknown failure.";
    }
    std::shared_ptr<core::delivery::Installer> dropped;  // released outside the lock
    std::scoped_lock lock(m_job_mutex);
    dropped = std::move(m_installer);
    if (succeeded)
        m_job.finished = kind;
    else
        m_job.error = std::move(error);
    m_job.active = false;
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
    std::scoped_lock lock(m_job_mutex);
    if (m_installer) m_installer->cancel();
    if (m_job.active) m_cancel_requested = true;
    m_job.phase = "Cancelling...";
}

bool Jobs::cancel_requested() const {
    std::scoped_lock lock(m_job_mutex);
    return m_cancel_requested;
}

}  // namespace vtl::app
