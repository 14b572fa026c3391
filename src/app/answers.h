// What the bridge's operations share: the {ok, error} answer, numbers as the page receives them, the
// start of the one job and the opening of a folder or address in the shell. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/shared.h"
#include "base/json.h"

namespace vtl::app {

/// Why no job starts while a download is paused.
inline constexpr std::string_view PAUSED_REFUSAL = "A download is paused: resume it or cancel it first.";

/// The answer {ok} or, when not ok, {ok, error}.
vtl::Value result(bool ok, std::string error = {});
/// A count or a size as the page receives it.
vtl::Value number(std::uint64_t n);
/// The text member `name` of `record`; empty when it is missing or not text.
std::string member_text(const vtl::Value& record, std::string_view name);

/// The work of a job, owning the shared state while it runs.
using JobFunction = std::function<void(const std::shared_ptr<Api::Shared>&)>;
/// Starts `job` as the one job `kind`: {ok}, or {ok: false, error} when a job is running or paused. The
/// worker owns the shared state, so closing the window ends the job where it stands.
vtl::Value start_job(const std::shared_ptr<Api::Shared>& shared, const std::string& kind, JobFunction job);

/// Opens `target` (a folder or an address) with the program the system chose; a failure goes to the
/// error stream only, and nothing is thrown.
void open_quietly(const std::string& target);

}  // namespace vtl::app
