// Knowing when the Windows build runs under Wine, whose gaps some tests cannot get past.
#pragma once

#include <gtest/gtest.h>

namespace vtl::test {

/// True when this process is a Windows program running under Wine (ntdll exports wine_get_version).
bool under_wine() noexcept;

}  // namespace vtl::test

/// Skips the current test under Wine, naming the gap. Such tests still run in the Linux build, and on a
/// real Windows machine.
#define VTL_SKIP_UNDER_WINE(gap)                                   \
    do {                                                           \
        if (::vtl::test::under_wine()) GTEST_SKIP() << "Wine 8: " << (gap); \
    } while (false)
