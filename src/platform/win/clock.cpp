/*
 * Breaks a time down into local calendar fields.
 */
#include "platform/clock.h"

#include <time.h>

namespace vtl::platform {

std::tm local_time(std::time_t when) {
    // Own storage: plain localtime reuses its buffer between calls.
    std::tm out{};
    ::localtime_s(&out, &when);
    return out;
}

}  // namespace vtl::platform
