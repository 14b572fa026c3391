// The Windows build's child processes: Linux programs started from a Windows test under Wine.
// Wine starts a Linux program when CreateProcess is given one, but hands back no process handle; so
// each program runs under tests/support/unix_child.py, which reports its exit and ends it on request
// through files in a control folder.
#include "support/child_process.h"

#include "base/text.h"
#include "platform/fs.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>

#include <windows.h>

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace vtl::test {
namespace {

using namespace std::chrono_literals;

// Wine's kernel32 translates between its drive letters and Linux paths; Windows has no such calls.
using ToUnix = char*(__cdecl*)(const wchar_t*);
using ToDos = wchar_t*(__cdecl*)(const char*);

// Looks the function up at run time, because linking against a name Windows lacks would fail. F
// has to match the function's real signature and calling convention; the cast checks neither.
// Outside Wine the lookup gives null and the caller gets an exception naming the missing function.
template <typename F>
F _wine_call(const char* name) {
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    const auto f = reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(kernel, name)));
    if (!f)
        throw std::runtime_error(std::string("the test servers are Linux programs; they need Wine (") + name +
                                 ")");
    return f;
}

// The reverse of host_path, needed because CreateProcessW takes a Windows path even for a Linux
// program. The returned buffer comes from the process heap, so it is copied into the path first
// and then released with HeapFree.
std::filesystem::path _dos_path(const std::string& unix_path) {
    wchar_t* dos = _wine_call<ToDos>("wine_get_dos_file_name")(unix_path.c_str());
    if (!dos) throw std::runtime_error("no Windows path for " + unix_path);
    std::filesystem::path out(dos);
    ::HeapFree(::GetProcessHeap(), 0, dos);
    return out;
}

// Starts a Linux program with a plain command line; the arguments hold no quotes.
void _start_unix(const std::string& program, const std::vector<std::string>& args) {
    const std::filesystem::path exe = _dos_path(program);
    std::wstring line = L"\"" + exe.wstring() + L"\"";
    for (const std::string& a : args) line += L" \"" + path_from_utf8(a).wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into its command line, so it gets the string's own mutable buffer.
    // FALSE keeps the test's handles from being inherited.
    if (!::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                          nullptr, &startup, &info))
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                "cannot start " + program);
    // Wine returns no handles for a Linux program; close whatever a future version might give.
    if (info.hThread) ::CloseHandle(info.hThread);
    if (info.hProcess) ::CloseHandle(info.hProcess);
}

// Winsock counts its startups per process, so each successful WSAStartup needs one WSACleanup.
// Tying the pair to an object lets several sockets exist at once without one shutting the library
// down for the others.
class Winsock {
public:
    Winsock() {
        WSADATA data;
        if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup failed");
    }
    ~Winsock() { ::WSACleanup(); }
};

class Socket {
public:
    Socket() : m_s(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {
        if (m_s == INVALID_SOCKET)
            throw std::system_error(::WSAGetLastError(), std::system_category(), "socket");
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { ::closesocket(m_s); }
    SOCKET get() const noexcept { return m_s; }

private:
    // Must stay declared before m_s: members are built in this order, so WSAStartup runs before
    // socket(). The destructor body closes the socket before this member calls WSACleanup, and if
    // socket() fails the startup is still undone.
    Winsock m_winsock;
    SOCKET m_s;
};

// Port and address are stored in network byte order; port 0 leaves the choice to the system, as
// free_port needs.
sockaddr_in _loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(port);
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

std::string host_path(const std::filesystem::path& path) {
    // Made absolute first, so that a relative path is resolved against the test's own current
    // folder.
    const std::wstring full = std::filesystem::absolute(path).wstring();
    char* unix_path = _wine_call<ToUnix>("wine_get_unix_file_name")(full.c_str());
    if (!unix_path) throw std::runtime_error("no Linux path for " + path.string());
    std::string out(unix_path);
    ::HeapFree(::GetProcessHeap(), 0, unix_path);
    return out;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& log) {
    if (!std::getenv("VTL_WINE_PID"))
        throw std::runtime_error(
            "Linux programs are started only under scripts/wine-run.sh (VTL_WINE_PID is not set)");
    // The program's arguments travel in this JSON file instead of on the command line, so they may
    // contain quotes, which _start_unix cannot pass. An empty log stays an empty string; host_path
    // would try to resolve it to a real path.
    const nlohmann::json command{{"argv", argv}, {"log", log.empty() ? std::string() : host_path(log)}};
    // Has to be written before _start_unix, since the script is handed only the folder and finds
    // its command there.
    write_file(m_control / "command.json", command.dump());
    // The distribution's interpreter when there is one: version-manager shims start slowly.
    const bool system_python = std::filesystem::exists(_dos_path("/usr/bin/python3"));
    std::vector<std::string> args;
    // Without /usr/bin/python3, env is the program started and python3 its first argument, so env
    // searches PATH for it. The arguments are then python3, the script, the control folder;
    // otherwise just the last two.
    if (!system_python) args.push_back("python3");
    args.push_back(std::string(VTL_SOURCE_DIR) + "/tests/support/unix_child.py");
    // The script runs on the Linux side and needs the folder's Linux path; this object uses the
    // same folder through its Windows path.
    args.push_back(host_path(m_control.path()));
    _start_unix(system_python ? "/usr/bin/python3" : "/usr/bin/env", args);
}

ChildProcess::~ChildProcess() {
    if (!running()) return;
    // Asks the script to end the program; there is no process handle to terminate. m_control is
    // destroyed only after this body, so the folder is still there during the wait that follows.
    write_file(m_control / "stop", "");
    // unix_child.py ends the program within two seconds of SIGTERM, by SIGKILL if need be.
    wait(5s);
}

bool ChildProcess::running() {
    if (m_ended) return false;
    // The exit file stands in for a process handle: while it is absent the program counts as
    // running. The first call that finds it stores the code and sets m_ended, and later calls
    // answer without touching the folder.
    const auto exit = m_control / "exit";
    if (!std::filesystem::exists(exit)) return true;
    m_code = std::stoi(read_file(exit));
    m_ended = true;
    return false;
}

int ChildProcess::wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    // The code is whatever the script wrote to the exit file; -1 from here means the limit passed
    // first. Even a limit of zero checks once.
    return m_ended ? m_code : -1;
}

std::uint16_t free_port() {
    Socket s;
    sockaddr_in address = _loopback(0);
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::system_error(::WSAGetLastError(), std::system_category(), "bind");
    int length = sizeof address;
    ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&address), &length);
    // Read back through getsockname, since bind was asked for port 0. s closes on return, so the
    // port is only likely, not certain, to be free when the caller uses it.
    return ::ntohs(address.sin_port);
}

bool accepts_connections(std::uint16_t port) {
    Socket s;
    const sockaddr_in address = _loopback(port);
    // A refused connection is an ordinary false; only failing to create the socket throws. The
    // connection made for the check is closed at once, so the server sees a client that sends
    // nothing.
    return ::connect(s.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

std::string send_and_read(std::uint16_t port, const std::string& request, std::chrono::milliseconds limit) {
    Socket s;
    const sockaddr_in address = _loopback(port);
    if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("nothing accepts connections on port " + std::to_string(port));
    for (std::size_t sent = 0; sent < request.size();) {
        // Winsock counts in int, hence the cast. A send may take less than offered, so the loop
        // resumes at the first unsent byte.
        const int n = ::send(s.get(), request.data() + sent, static_cast<int>(request.size() - sent), 0);
        if (n <= 0)
            throw std::runtime_error("the server on port " + std::to_string(port) + " took no request");
        sent += static_cast<std::size_t>(n);
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string answer;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // select overwrites the set with the sockets that are ready, so it is rebuilt on each
        // pass.
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(s.get(), &readable);
        // Splits the remaining milliseconds into seconds and microseconds: 1500 ms becomes 1 s and
        // 500000 µs.
        timeval wait{static_cast<long>(left.count() / 1000), static_cast<long>(left.count() % 1000 * 1000)};
        // Windows ignores select's first argument. With one socket in the set, 1 means data or a
        // close is waiting; 0 (time-out) and SOCKET_ERROR both end in this exception.
        if (left.count() <= 0 || ::select(0, &readable, nullptr, nullptr, &wait) != 1)
            throw std::runtime_error("the server on port " + std::to_string(port) +
                                     " did not finish its answer");
        char block[4096];
        const int n = ::recv(s.get(), block, sizeof block, 0);
        // Zero bytes means the server closed its side, which is what marks the answer as complete;
        // it may be empty.
        if (n == 0) return answer;
        if (n < 0)
            throw std::runtime_error("the server on port " + std::to_string(port) + " broke off its answer");
        answer.append(block, static_cast<std::size_t>(n));
    }
}

}  // namespace vtl::test
