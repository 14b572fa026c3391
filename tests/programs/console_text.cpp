// Test program: writes a UTF-8 name to its console the way printf does (bytes, no conversion) while a
// Utf8Console lives, reads back what the console shows, and prints that and the console's code page
// before and after to standard output: "shown=NAME before=CP during=CP after=CP". Windows only; it needs
// a console of its own (tests/support/console_child). On Linux it prints "no console".
#include <cstdio>
#include <string>

#include "platform/console.h"
#include "platform/program.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

int main() {
    vtl::platform::binary_stdio();
    const HANDLE console =
        ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) {
        std::printf("no console\n");
        return 1;
    }
    ::SetConsoleOutputCP(850);  // A Western European OEM code page, as a player's console has.
    const UINT before = ::GetConsoleOutputCP();
    UINT during = 0;
    std::wstring shown(4, L'\0');
    {
        const vtl::platform::Utf8Console utf8;
        during = ::GetConsoleOutputCP();
        CONSOLE_SCREEN_BUFFER_INFO info{};
        ::GetConsoleScreenBufferInfo(console, &info);
        const std::string name = "J\xc3\xb6rg";
        DWORD n = 0;
        ::WriteFile(console, name.data(), static_cast<DWORD>(name.size()), &n, nullptr);
        ::ReadConsoleOutputCharacterW(console, shown.data(), 4, info.dwCursorPosition, &n);
        shown.resize(n);
    }
    const UINT after = ::GetConsoleOutputCP();
    char utf8[64] = {};
    ::WideCharToMultiByte(CP_UTF8, 0, shown.data(), static_cast<int>(shown.size()), utf8, sizeof utf8 - 1,
                          nullptr, nullptr);
    std::printf("shown=%s before=%u during=%u after=%u\n", utf8, before, during, after);
    return 0;
}
#else
int main() {
    const vtl::platform::Utf8Console utf8;
    std::printf("no console\n");
    return 0;
}
#endif
