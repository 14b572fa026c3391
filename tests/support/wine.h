// Knowing when the Windows build runs under Wine, whose gaps some tests cannot get past.
#pragma once

#include <gtest/gtest.h>

namespace vtl::test {

/// True when this process is a Windows program running under Wine (ntdll exports wine_get_version).
bool under_wine() noexcept;

}  // namespace vtl::test

/// Skips the current test under Wine, naming the gap. Such tests still run in the Linux build, and on a
/// real Windows machine.
#define VTL_SKIP_UNDER_WINE(gap)                                            \
    do {                                                                    \
        if (::vtl::test::under_wine()) GTEST_SKIP() << "Wine 8: " << (gap); \
    } while (false)

namespace vtl::test {

/// True in the Windows build, wherever it runs.
inline constexpr bool WINDOWS_BUILD =
#ifdef _WIN32
    true;
#else
    false;
#endif

}  // namespace vtl::test

/// Skips the current test in the Windows build: it checks a Linux behaviour (POSIX permissions, Linux
/// path layout, /proc) that has no Windows counterpart, and says which.
#define VTL_LINUX_ONLY(why)                                                           \
    do {                                                                              \
        if (::vtl::test::WINDOWS_BUILD) GTEST_SKIP() << "Linux behaviour: " << (why); \
    } while (false)
