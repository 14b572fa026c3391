// Brings up Wine's desktop and ends. The first program of a Wine session that touches windows starts
// the desktop process, which inherits that program's standard handles and lives as long as the
// session: a test that captures a windowed program's output would wait for it forever. Started
// detached (no inherited handles) before such a test, this program takes that part. It ends once a
// window can really be made (exit 0), which takes a moment after the desktop process starts, or
// answers 1 after ten seconds. Elsewhere: nothing.
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

int main() {
#ifdef _WIN32
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (::GetDesktopWindow()) {
            HWND probe = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                           ::GetModuleHandleW(nullptr), nullptr);
            if (probe) {
                ::DestroyWindow(probe);
                return 0;
            }
        }
        ::Sleep(100);
    }
    return 1;
#else
    return 0;
#endif
}
