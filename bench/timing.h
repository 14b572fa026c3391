// What the timing programs share: processor time and the machine's load, read from the system.
#pragma once

#include <sys/resource.h>

#include <fstream>

namespace vtl::bench {

/// Processor seconds (user and system) spent so far by this process and by its ended children.
inline double cpu_seconds() {
    double total = 0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        struct rusage usage {};
        ::getrusage(who, &usage);
        total += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

/// The load average over the last minute.
inline double load_average() {
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

}  // namespace vtl::bench
