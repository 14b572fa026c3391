// Windows: CreateProcessW with a console of the program's own and one pipe for both output streams as
// its only inherited handles. A program can raise a console event only in the console it is attached
// to, so Ctrl+C is pressed by the console_ctrl test program, which attaches to the child's console. A
// kill is TerminateProcess.
// The console has no window at all (CREATE_NO_WINDOW), not a hidden one (CREATE_NEW_CONSOLE): a window
// needs the desktop, and under Wine the first program that needs it starts the desktop process, which
// keeps that program's Linux error stream (the test runner's output pipe) and lives on for as long as
// anything still uses the desktop, so the runner saw the test's output end minutes after the test.
#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/win/text.h"
#include "support/console_child.h"
#include "support/run_program.h"

namespace vtl::test {
namespace {

using platform::win::UniqueHandle;
namespace win = platform::win;

HANDLE _handle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

}  // namespace

ConsoleChild::ConsoleChild(const std::string& name, const std::vector<std::string>& args) {
    const std::filesystem::path exe = program_path(name);
    std::wstring command;
    win::append_quoted(command, win::wide_path(exe));
    for (const std::string& a : args) {
        command += L' ';
        win::append_quoted(command, win::widen(a));
    }

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, &inherit, 0)) win::throw_last_error("cannot make a pipe");
    UniqueHandle output(read_end);
    UniqueHandle child_output(write_end);
    ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    UniqueHandle null_in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                       OPEN_EXISTING, 0, nullptr));
    if (!null_in) win::throw_last_error("cannot open NUL");

    // Only the child's ends of the pipe and NUL are passed on, never other handles of the test.
    HANDLE inherited[] = {null_in.get(), child_output.get()};
    SIZE_T list_size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<unsigned char> list_buffer(list_size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_buffer.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &list_size))
        win::throw_last_error("cannot start", exe);
    const std::unique_ptr<_PROC_THREAD_ATTRIBUTE_LIST, decltype(&::DeleteProcThreadAttributeList)> list_guard(
        list, &::DeleteProcThreadAttributeList);
    if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                     nullptr, nullptr))
        win::throw_last_error("cannot start", exe);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_in.get();
    startup.StartupInfo.hStdOutput = child_output.get();
    startup.StartupInfo.hStdError = child_output.get();
    startup.lpAttributeList = list;
    // A program started at a console takes Ctrl+C. Programs inherit Ctrl+C being ignored, so should the
    // test runner have started the tests that way, it is switched back on first.
    ::SetConsoleCtrlHandler(nullptr, FALSE);
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(win::wide_path(exe).c_str(), command.data(), nullptr, nullptr, TRUE,
                          CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                          nullptr, nullptr, &startup.StartupInfo, &info))
        win::throw_last_error("cannot start", exe);
    ::CloseHandle(info.hThread);
    m_process = reinterpret_cast<std::intptr_t>(info.hProcess);
    m_id = info.dwProcessId;
    m_output = reinterpret_cast<std::intptr_t>(output.release());
}

ConsoleChild::~ConsoleChild() {
    if (!m_ended) {
        ::TerminateProcess(_handle(m_process), KILLED_EXIT_CODE);
        ::WaitForSingleObject(_handle(m_process), INFINITE);
    }
    ::CloseHandle(_handle(m_process));
    ::CloseHandle(_handle(m_output));
}

bool ConsoleChild::read_some() {
    char buffer[4096];
    DWORD n = 0;
    // The pipe breaks once the child, the only holder of its write end, has ended.
    if (!::ReadFile(_handle(m_output), buffer, sizeof buffer, &n, nullptr) || n == 0) return false;
    m_seen.append(buffer, n);
    return true;
}

void ConsoleChild::press(Key key) {
    const platform::RunResult run =
        run_program("console_ctrl", {std::to_string(m_id), key == Key::CtrlC ? "ctrl-c" : "ctrl-break"});
    if (run.exit_code != 0) throw std::runtime_error("console_ctrl failed: " + run.out + run.err);
}

void ConsoleChild::kill() { ::TerminateProcess(_handle(m_process), KILLED_EXIT_CODE); }

bool ConsoleChild::running() {
    if (m_ended) return false;
    const auto drain = [this] {
        DWORD available = 0;
        while (::PeekNamedPipe(_handle(m_output), nullptr, 0, nullptr, &available, nullptr) &&
               available > 0 && read_some()) {
        }
    };
    drain();
    if (::WaitForSingleObject(_handle(m_process), 0) != WAIT_OBJECT_0) return true;
    DWORD code = 0;
    if (!::GetExitCodeProcess(_handle(m_process), &code)) win::throw_last_error("cannot wait for a program");
    m_ended = true;
    m_exit_code = static_cast<int>(code);
    drain();
    return false;
}

int ConsoleChild::wait() {
    if (m_ended) return m_exit_code;
    while (read_some()) {
    }
    ::WaitForSingleObject(_handle(m_process), INFINITE);
    DWORD code = 0;
    if (!::GetExitCodeProcess(_handle(m_process), &code)) win::throw_last_error("cannot wait for a program");
    m_ended = true;
    m_exit_code = static_cast<int>(code);
    return m_exit_code;
}

}  // namespace vtl::test
