// Windows implementation of starting programs: CreateProcessW with no inherited handles, detached from
// our console, in the requested working folder; ShellExecuteExW for a program that must be elevated. The
// process handle is kept for poll and wait.
#include "platform/process.h"

#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/win/owner.h"
#include "platform/win/text.h"

#include <shellapi.h>
#include <tlhelp32.h>

namespace vtl::platform {
namespace {

// The answer of CreateProcessW for a program that must run elevated; MinGW's headers lack the name.
constexpr DWORD ELEVATION_REQUIRED = 740;

HANDLE _handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// The command line of a program started without arguments: its path, quoted. A path holds no quote
// characters on Windows, so quoting it whole is enough.
std::wstring _command_line(const std::filesystem::path& exe) { return L"\"" + win::wide_path(exe) + L"\""; }

// The arguments alone, quoted and joined as they follow the program's name.
std::wstring _arguments(const std::vector<std::string>& args) {
    std::wstring line;
    for (const std::string& a : args) {
        if (!line.empty()) line += L' ';
        win::append_quoted(line, win::widen(a));
    }
    return line;
}

// The full path of a file, as a process's image name is given: absolute, backslashes, no prefix.
std::wstring _full_path(const std::filesystem::path& path) {
    const std::wstring given = win::wide_path(path);
    std::wstring full(given.size() + MAX_PATH, L'\0');
    const DWORD n = ::GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0 || n >= full.size()) return given;
    full.resize(n);
    return full;
}

// CREATE_BREAKAWAY_FROM_JOB when the launcher runs in a job that lets its children leave it: a program
// that started the launcher inside a job that ends with it (some starters and stores do) would otherwise
// end the game, the setup program or the uninstall copy with the launcher. A job that allows no
// breakaway refuses the flag, so it is given only where the job says it may be.
DWORD _breakaway() {
    BOOL in_job = FALSE;
    if (!::IsProcessInJob(::GetCurrentProcess(), nullptr, &in_job) || !in_job) return 0;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    if (!::QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &limits, sizeof limits,
                                     nullptr))
        return 0;
    return (limits.BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_BREAKAWAY_OK)
               ? CREATE_BREAKAWAY_FROM_JOB
               : 0;
}

}  // namespace

Process::Process(Process&& other) noexcept
    : m_handle(std::exchange(other.m_handle, 0)),
      m_id(std::exchange(other.m_id, -1)),
      m_exit_code(other.m_exit_code) {}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        if (m_handle) ::CloseHandle(_handle(m_handle));
        m_handle = std::exchange(other.m_handle, 0);
        m_id = std::exchange(other.m_id, -1);
        m_exit_code = other.m_exit_code;
    }
    return *this;
}

// Closing our handle neither ends the program nor waits for it.
Process::~Process() {
    if (m_handle) ::CloseHandle(_handle(m_handle));
}

std::optional<int> Process::poll() {
    if (m_exit_code || !m_handle) return m_exit_code;
    const DWORD rc = ::WaitForSingleObject(_handle(m_handle), 0);
    if (rc == WAIT_TIMEOUT) return std::nullopt;
    if (rc != WAIT_OBJECT_0) win::throw_last_error("cannot poll process");
    DWORD code = 0;
    if (!::GetExitCodeProcess(_handle(m_handle), &code)) win::throw_last_error("cannot poll process");
    m_exit_code = static_cast<int>(code);
    return m_exit_code;
}

int Process::wait() {
    if (m_exit_code || !m_handle) return m_exit_code.value_or(-1);
    if (::WaitForSingleObject(_handle(m_handle), INFINITE) != WAIT_OBJECT_0)
        win::throw_last_error("cannot wait for process");
    DWORD code = 0;
    if (!::GetExitCodeProcess(_handle(m_handle), &code)) win::throw_last_error("cannot wait for process");
    m_exit_code = static_cast<int>(code);
    return *m_exit_code;
}

Process::Watch Process::watch() const {
    if (m_exit_code || !m_handle) return Watch(-1);
    // A second handle to the same process, with just the right to wait on it.
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), _handle(m_handle), ::GetCurrentProcess(), &copy,
                           SYNCHRONIZE, FALSE, 0))
        win::throw_last_error("cannot watch process");
    return Watch(reinterpret_cast<std::intptr_t>(copy));
}

Process::Watch::Watch(Watch&& other) noexcept : m_handle(std::exchange(other.m_handle, -1)) {}

Process::Watch::~Watch() {
    if (m_handle != -1) ::CloseHandle(_handle(m_handle));
}

bool Process::Watch::ended() {
    if (m_handle == -1) return true;
    const DWORD rc = ::WaitForSingleObject(_handle(m_handle), 0);
    if (rc == WAIT_FAILED) win::throw_last_error("cannot poll process");
    return rc == WAIT_OBJECT_0;
}

void Process::Watch::wait() {
    if (m_handle == -1) return;
    if (::WaitForSingleObject(_handle(m_handle), INFINITE) != WAIT_OBJECT_0)
        win::throw_last_error("cannot wait for process");
}

// The game runs natively here and needs neither a changed environment nor a kept output.
Process start_detached(const std::filesystem::path& exe, const std::vector<std::string>& args,
                       const std::filesystem::path& working_dir, const StartOptions& options) {
    if (!options.environment.empty() || !options.output.empty())
        throw std::system_error(std::make_error_code(std::errc::not_supported),
                                "cannot start " + exe.string() + " with a changed environment or a log");
    return start_detached(exe, args, working_dir);
}

bool needs_wine(const std::filesystem::path&) noexcept { return false; }

bool windows_programs_need_wine() noexcept { return false; }

bool program_named_running(std::string_view) noexcept { return false; }

Process start_detached(const std::filesystem::path& exe, const std::filesystem::path& working_dir) {
    return start_detached(exe, {}, working_dir);
}

Process start_detached(const std::filesystem::path& exe, const std::vector<std::string>& args,
                       const std::filesystem::path& working_dir) {
    std::wstring command = _command_line(exe);
    if (!args.empty()) command += L' ' + _arguments(args);
    const std::wstring application = win::wide_path(exe);
    const std::wstring folder = win::wide_path(working_dir);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // bInheritHandles FALSE: the program gets none of our handles (files, pipes, sockets).
    const DWORD flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;
    const DWORD breakaway = _breakaway();
    BOOL started = ::CreateProcessW(application.c_str(), command.data(), nullptr, nullptr, FALSE,
                                    flags | breakaway, nullptr, folder.c_str(), &startup, &info);
    // A job further out that allows no breakaway refuses it: the program then starts inside, as before.
    if (!started && breakaway && ::GetLastError() == ERROR_ACCESS_DENIED)
        started = ::CreateProcessW(application.c_str(), command.data(), nullptr, nullptr, FALSE, flags,
                                   nullptr, folder.c_str(), &startup, &info);
    if (!started) {
        // A program marked "Run as administrator" (common with old game clients), or whose manifest
        // asks for it: CreateProcessW cannot elevate, the shell can, and still hands us the process.
        if (::GetLastError() == ELEVATION_REQUIRED)
            return detail::start_through_shell(exe, args, working_dir);
        win::throw_last_error("cannot start", exe);
    }
    ::CloseHandle(info.hThread);
    return Process(reinterpret_cast<std::intptr_t>(info.hProcess),
                   static_cast<std::int64_t>(info.dwProcessId));
}

namespace detail {

Process start_through_shell(const std::filesystem::path& exe, const std::vector<std::string>& args,
                            const std::filesystem::path& working_dir) {
    const std::wstring file = win::wide_path(exe);
    const std::wstring parameters = _arguments(args);
    const std::wstring folder = win::wide_path(working_dir);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // NOCLOSEPROCESS: the process handle comes back, so the caller can watch the program end.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
    info.lpDirectory = folder.empty() ? nullptr : folder.c_str();
    info.nShow = SW_SHOWNORMAL;
    info.hwnd = win::own_window();  // the consent prompt comes up in front of the launcher
    // The player declining the consent prompt ends here with ERROR_CANCELLED.
    if (!::ShellExecuteExW(&info)) win::throw_last_error("cannot start", exe);
    if (!info.hProcess) win::throw_code(ERROR_INVALID_HANDLE, "cannot watch", exe);
    return Process(reinterpret_cast<std::intptr_t>(info.hProcess),
                   static_cast<std::int64_t>(::GetProcessId(info.hProcess)));
}

}  // namespace detail

std::int64_t current_process_id() noexcept { return static_cast<std::int64_t>(::GetCurrentProcessId()); }

bool wait_for_process_end(std::int64_t id, std::chrono::milliseconds limit) noexcept {
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
    if (!process) return ::GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
    const DWORD waited = ::WaitForSingleObject(process, static_cast<DWORD>(limit.count()));
    ::CloseHandle(process);
    return waited == WAIT_OBJECT_0;
}

bool program_running(const std::filesystem::path& exe) noexcept {
    try {
        std::wstring wanted = _full_path(exe);
        if (wanted.empty()) return false;
        const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snapshot == INVALID_HANDLE_VALUE) return false;
        bool found = false;
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = ::Process32FirstW(snapshot, &entry); more && !found;
             more = ::Process32NextW(snapshot, &entry)) {
            const HANDLE process =
                ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
            if (!process) continue;
            std::wstring image(32768, L'\0');
            DWORD length = static_cast<DWORD>(image.size());
            if (::QueryFullProcessImageNameW(process, 0, image.data(), &length)) {
                image.resize(length);
                found = ::CompareStringOrdinal(image.c_str(), static_cast<int>(image.size()), wanted.c_str(),
                                               static_cast<int>(wanted.size()), TRUE) == CSTR_EQUAL;
            }
            ::CloseHandle(process);
        }
        ::CloseHandle(snapshot);
        return found;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace vtl::platform
