// The wall clock read as local date and time. Safe to call from any thread.
#pragma once

#include <ctime>

namespace vtl::platform {

/// The local calendar time of `when` (the C library's broken-down form: years since 1900, months from 0).
std::tm local_time(std::time_t when);

}  // namespace vtl::platform
