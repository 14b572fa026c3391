// Test program: console_ctrl PID ctrl-c|ctrl-break presses the key in the console of process PID, as a
// user at that console would. Windows raises a console event only in the console of the program that
// asks, so this program leaves its own console, attaches to PID's, ignores the event itself and raises
// it for every program there. On Linux Ctrl+C is SIGINT, which the tests send directly.
#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

int main(int argc, char** argv) {
    const std::string key = argc == 3 ? argv[2] : "";
    if (key != "ctrl-c" && key != "ctrl-break") {
        std::fputs("usage: console_ctrl PID ctrl-c|ctrl-break\n", stderr);
        return 2;
    }
#ifdef _WIN32
    const DWORD pid = std::strtoul(argv[1], nullptr, 10);
    ::FreeConsole();
    if (!::AttachConsole(pid)) {
        std::fprintf(stderr, "cannot attach to the console of process %lu: error %lu\n", pid,
                     ::GetLastError());
        return 1;
    }
    ::SetConsoleCtrlHandler(nullptr, TRUE);
    // Process group 0: every program attached to the console, as a key press reaches them all.
    if (!::GenerateConsoleCtrlEvent(key == "ctrl-c" ? CTRL_C_EVENT : CTRL_BREAK_EVENT, 0)) {
        std::fprintf(stderr, "cannot raise %s: error %lu\n", key.c_str(), ::GetLastError());
        return 1;
    }
    return 0;
#else
    std::fputs("console_ctrl is for Windows; on Linux send SIGINT\n", stderr);
    return 2;
#endif
}
