/*
 * Breaks a time down into local calendar fields with the reentrant localtime_r.
 */
#include "platform/clock.h"

namespace vtl::platform {

std::tm local_time(std::time_t when) {
    std::tm out{};
    ::localtime_r(&when, &out);
    return out;
}

}  // namespace vtl::platform
