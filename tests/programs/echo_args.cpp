// A program for the process tests: prints each argument on its own line to standard output, then
// "err" to standard error; "--exit N" ends with code N, "--sleep MS" waits first, "--fill N" prints N
// more bytes; "--spawn MS" first starts a copy of itself that inherits the output streams and sleeps MS
// milliseconds. Arguments arrive as UTF-8 on every system.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/program.h"

#ifdef _WIN32
#include <windows.h>

// Starts this program again with "--sleep MS", its standard streams inherited, and leaves it running.
void spawn_sleeper(const std::string& ms) {
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"echo_args --sleep " + std::wstring(ms.begin(), ms.end());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE h : {startup.hStdOutput, startup.hStdError})
        ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
        std::fprintf(stderr, "cannot spawn: %lu\n", ::GetLastError());
        return;
    }
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
}
#else
#include <spawn.h>

extern char** environ;

void spawn_sleeper(const std::string& ms) {
    std::string self = "/proc/self/exe";
    std::string flag = "--sleep";
    std::string wait = ms;
    char* argv[] = {self.data(), flag.data(), wait.data(), nullptr};
    pid_t pid = -1;
    if (const int rc = ::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ); rc != 0)
        std::fprintf(stderr, "cannot spawn: %d\n", rc);
}
#endif

int main(int argc, char** argv) {
    vtl::platform::binary_stdio();
    const std::vector<std::string> args = vtl::platform::utf8_args(argc, argv);
    int code = 0;
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::printf("%s\n", args[i].c_str());
        if (args[i] == "--exit" && i + 1 < args.size()) code = std::stoi(args[i + 1]);
        if (args[i] == "--fill" && i + 1 < args.size())
            std::fputs(std::string(static_cast<std::size_t>(std::stoi(args[i + 1])), 'x').c_str(), stdout);
        if (args[i] == "--spawn" && i + 1 < args.size()) spawn_sleeper(args[i + 1]);
        if (args[i] == "--sleep" && i + 1 < args.size())
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(args[i + 1])));
    }
    std::fflush(stdout);
    std::fputs("err\n", stderr);
    return code;
}
