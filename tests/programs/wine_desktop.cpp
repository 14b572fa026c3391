// Brings up Wine's desktop and ends. The first program of a Wine session that touches windows starts
// the desktop process, which inherits that program's standard handles and lives as long as the
// session: a test that captures a windowed program's output would wait for it forever. Started
// detached (no inherited handles) before such a test, this program takes that part. Elsewhere: nothing.
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

int main() {
#ifdef _WIN32
    return ::GetDesktopWindow() ? 0 : 1;
#else
    return 0;
#endif
}
