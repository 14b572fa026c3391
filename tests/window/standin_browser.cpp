// The stand-in runtime's browser process (msedgewebview2.exe beside the stand-in's DLL). Like the real
// browser with its profile, it holds a lock file in the user-data folder, opened without sharing, from
// its start until it is told to end (its view was closed) or the process that started it has gone:
//   msedgewebview2.exe USER_DATA_FOLDER QUIT_EVENT READY_EVENT PARENT_PID
// READY_EVENT is set once the file is held; QUIT_EVENT, set by the starter, ends it.
#include <windows.h>

#include <shellapi.h>

#include <string>

namespace {
constexpr DWORD SHUTDOWN_MS = 2500;
}

int main() {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (!argv || argc != 5) return 2;
    const std::wstring folder = std::wstring(argv[1]) + L"\\EBWebView";
    ::CreateDirectoryW(argv[1], nullptr);
    ::CreateDirectoryW(folder.c_str(), nullptr);
    HANDLE lock = ::CreateFileW((folder + L"\\lockfile").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (HANDLE ready = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[3])) {
        ::SetEvent(ready);
        ::CloseHandle(ready);
    }
    HANDLE waits[2] = {
        ::OpenEventW(SYNCHRONIZE, FALSE, argv[2]),
        ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::wcstoul(argv[4], nullptr, 10)))};
    DWORD count = 0;
    for (HANDLE handle : waits)
        if (handle) waits[count++] = handle;
    if (count > 0) ::WaitForMultipleObjects(count, waits, FALSE, INFINITE);
    // A real browser takes its time to shut down once its last view is closed, longer than a delete
    // keeps trying a file in use: a folder removed before the browser has ended keeps the file.
    ::Sleep(SHUTDOWN_MS);
    if (lock != INVALID_HANDLE_VALUE) ::CloseHandle(lock);
    return 0;
}
