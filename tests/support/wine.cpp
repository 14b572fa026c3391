/*
 * Detects Wine by looking up an ntdll export by name; builds for other systems answer false.
 */
#include "support/wine.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace vtl::test {

bool under_wine() noexcept {
#ifdef _WIN32
    // GetModuleHandleW adds no reference, so there is nothing to free.
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

}  // namespace vtl::test
