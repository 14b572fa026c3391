// Windows implementation of running a program with captured output: CreateProcessW with two pipes as
// its only inherited handles (PROC_THREAD_ATTRIBUTE_HANDLE_LIST), no window, the pipes emptied as
// they fill (so the program never blocks on a full pipe), and TerminateProcess when the time-out passes.
#include "platform/run.h"

#include "platform/win/text.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

namespace vtl::platform {
namespace {

using win::UniqueHandle;

void _pipe(UniqueHandle& read_end, UniqueHandle& write_end) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE r = nullptr;
    HANDLE w = nullptr;
    if (!::CreatePipe(&r, &w, &inherit, 0)) win::throw_last_error("cannot make a pipe");
    read_end.reset(r);
    write_end.reset(w);
    ::SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);  // Only the child's ends are passed on.
}

// Moves what is waiting in `pipe` into `sink` without blocking; false once the pipe is closed.
bool _drain(HANDLE pipe, std::string& sink) {
    char buffer[1 << 16];
    for (;;) {
        DWORD waiting = 0;
        if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr)) return false;
        if (waiting == 0) return true;
        DWORD n = 0;
        if (!::ReadFile(pipe, buffer, std::min<DWORD>(waiting, sizeof buffer), &n, nullptr)) return false;
        sink.append(buffer, n);
    }
}

}  // namespace

RunResult run_captured(const std::filesystem::path& exe, const std::vector<std::string>& args,
                       std::chrono::milliseconds timeout, const std::filesystem::path& working_dir) {
    const std::wstring application = win::wide_path(exe);
    std::wstring command;
    win::append_quoted(command, application);
    for (const std::string& a : args) {
        command += L' ';
        win::append_quoted(command, win::widen(a));
    }

    UniqueHandle out_read, out_write, err_read, err_write;
    _pipe(out_read, out_write);
    _pipe(err_read, err_write);
    UniqueHandle null_in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, 0, nullptr));
    if (!null_in) win::throw_last_error("cannot open NUL");
    ::SetHandleInformation(null_in.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);

    HANDLE inherited[] = {null_in.get(), out_write.get(), err_write.get()};
    SIZE_T list_size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<unsigned char> list_buffer(list_size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_buffer.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &list_size))
        win::throw_last_error("cannot start", exe);
    struct ListGuard {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~ListGuard() { ::DeleteProcThreadAttributeList(list); }
    } guard{list};
    if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                     nullptr, nullptr))
        win::throw_last_error("cannot start", exe);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_in.get();
    startup.StartupInfo.hStdOutput = out_write.get();
    startup.StartupInfo.hStdError = err_write.get();
    startup.lpAttributeList = list;
    const std::wstring folder = working_dir.empty() ? std::wstring() : win::wide_path(working_dir);
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(application.c_str(), command.data(), nullptr, nullptr, TRUE,
                          CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                          nullptr, folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &info))
        win::throw_last_error("cannot run", exe);
    UniqueHandle process(info.hProcess);
    ::CloseHandle(info.hThread);
    // Our copies of the child's ends go, so the pipes close when the child (and its children) end.
    out_write.reset();
    err_write.reset();
    null_in.reset();

    RunResult result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool out_open = true;
    bool err_open = true;
    while (out_open || err_open) {
        if (out_open) out_open = _drain(out_read.get(), result.out);
        if (err_open) err_open = _drain(err_read.get(), result.err);
        if (!out_open && !err_open) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::TerminateProcess(process.get(), 1);
            ::WaitForSingleObject(process.get(), INFINITE);
            throw std::system_error(std::make_error_code(std::errc::timed_out),
                                    "cannot run " + win::utf8_path(exe) + ": no end within the time-out");
        }
        // Wakes early when the program ends; otherwise looks at the pipes again shortly.
        ::WaitForSingleObject(process.get(), 5);
    }
    // The pipes closed; the program may still be running for a moment.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (::WaitForSingleObject(process.get(), static_cast<DWORD>(std::max<std::int64_t>(left.count(), 0))) !=
        WAIT_OBJECT_0) {
        ::TerminateProcess(process.get(), 1);
        ::WaitForSingleObject(process.get(), INFINITE);
        throw std::system_error(std::make_error_code(std::errc::timed_out),
                                "cannot run " + win::utf8_path(exe) + ": no end within the time-out");
    }
    DWORD code = 0;
    ::GetExitCodeProcess(process.get(), &code);
    result.exit_code = static_cast<int>(code);
    return result;
}

}  // namespace vtl::platform
