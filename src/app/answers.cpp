/*
 * Builds the small answers that the bridge's operations give the page, starts its one job and
 * opens folders or addresses without throwing.
 */
#include "app/answers.h"

#include <exception>
#include <utility>

#include "app/job_end.h"
#include "app/texts.h"
#include "platform/shell.h"

namespace vtl::app {

vtl::Value result(bool ok, std::string error) {
    vtl::Object r{{"ok", ok}};
    if (!ok) r.emplace_back("error", std::move(error));
    return r;
}

// Value takes a signed 64-bit number, so n must not exceed 2^63 - 1.
vtl::Value number(std::uint64_t n) { return vtl::Value(static_cast<std::int64_t>(n)); }

std::string member_text(const vtl::Value& record, std::string_view name) {
    const vtl::Value* v = record.find(name);
    return v && v->text() ? *v->text() : std::string();
}

vtl::Value start_job(const std::shared_ptr<Api::Shared>& shared, const std::string& kind, JobFunction job) {
    // The start itself decides whether the job is accepted. The poll afterwards just picks the
    // sentence for a refusal, paused or running.
    if (!shared->jobs->start(
            kind, [shared, job = std::move(job)] { job(shared); }, tell_window(shared)))
        return result(false, shared->jobs->poll().paused ? std::string(PAUSED_REFUSAL)
                                                         : std::string("Something is already running."));
    return result(true);
}

void open_quietly(const std::string& target) {
    try {
        platform::open_with_default(target);
    } catch (const std::exception& e) {
        texts::trace("Cannot open " + target, e);
    }
}

}  // namespace vtl::app
