// Windows implementation of running a program with captured output: CreateProcessW with two pipes as
// its only inherited handles (PROC_THREAD_ATTRIBUTE_HANDLE_LIST), no window, a kill-on-close job holding
// the program and all it starts, a reader thread per pipe, and the whole job ended on a time-out.
#include "platform/run.h"

#include "platform/win/text.h"

#include <algorithm>
#include <chrono>
#include <cwctype>
#include <functional>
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

// Reads `pipe` into `sink` until every write end has closed or the read fails; blocks meanwhile,
// in a thread of its own, so the program never waits on a full pipe and nobody polls.
void _read_all(HANDLE pipe, std::string& sink) noexcept {
    try {
        char buffer[1 << 16];
        DWORD n = 0;
        while (::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr)) sink.append(buffer, n);
    } catch (...) {  // Out of memory: what was read so far stays.
    }
}

// A job that ends every process in it once its handle closes; empty when the system offers none.
UniqueHandle _kill_on_close_job() {
    UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job &&
        !::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
        job.reset();
    return job;
}

// Ends the program and everything it started: the job when it holds them, else the program alone.
void _end_tree(HANDLE job, HANDLE process) {
    if (!(job && ::TerminateJobObject(job, 1))) ::TerminateProcess(process, 1);
    ::WaitForSingleObject(process, INFINITE);
}

bool _is_batch_file(const std::filesystem::path& exe) {
    std::wstring extension = exe.extension().wstring();
    for (wchar_t& c : extension) c = static_cast<wchar_t>(std::towlower(c));
    return extension == L".bat" || extension == L".cmd";
}

}  // namespace

RunResult run_captured(const std::filesystem::path& exe, const std::vector<std::string>& args,
                       std::chrono::milliseconds timeout, const std::filesystem::path& working_dir) {
    // CreateProcessW hands a batch file to cmd.exe, whose quoting rules are not the C runtime's that
    // append_quoted writes for: an argument could turn into a second command.
    if (_is_batch_file(exe))
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                "cannot run " + win::utf8_path(exe) + ": batch files are not run");
    const std::wstring application = win::long_path(exe);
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
    // Started suspended and put in a kill-on-close job before it runs a single instruction, so whatever
    // it starts is in the job too and ends with it: on a time-out, and when this function returns.
    UniqueHandle job = _kill_on_close_job();
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(
            application.c_str(), command.data(), nullptr, nullptr, TRUE,
            CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED,
            nullptr, folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &info))
        win::throw_last_error("cannot run", exe);
    UniqueHandle process(info.hProcess);
    UniqueHandle thread(info.hThread);
    if (job && !::AssignProcessToJobObject(job.get(), process.get()))
        job.reset();  // The program alone, then.
    ::ResumeThread(thread.get());
    thread.reset();
    // Our copies of the child's ends go, so the pipes close when the child (and its children) end.
    out_write.reset();
    err_write.reset();
    null_in.reset();

    RunResult result;
    std::thread out_reader(_read_all, out_read.get(), std::ref(result.out));
    std::thread err_reader(_read_all, err_read.get(), std::ref(result.err));
    const DWORD waited = ::WaitForSingleObject(
        process.get(), static_cast<DWORD>(std::clamp<std::int64_t>(timeout.count(), 0, INFINITE - 1)));
    // Whatever the program left running (a child that inherited the pipes) ends now; without that, the
    // readers would wait for it and a program that finished would count as timed out.
    _end_tree(job.get(), process.get());
    out_reader.join();
    err_reader.join();
    if (waited != WAIT_OBJECT_0)
        throw std::system_error(std::make_error_code(std::errc::timed_out),
                                "cannot run " + win::utf8_path(exe) + ": no end within the time-out");
    DWORD code = 0;
    ::GetExitCodeProcess(process.get(), &code);
    result.exit_code = static_cast<int>(code);
    return result;
}

}  // namespace vtl::platform
