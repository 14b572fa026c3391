// Windows locks: LockFileEx on a lock file, and for the launcher's guard a named mutex and a named
// event in the session's own namespace ("Local\"), named after the user's lock file so that each data
// folder has its own. A later start signals the event after allowing the holder to take the foreground,
// which Windows grants only to a process the foreground process allows.
#include "platform/lock.h"

#include "platform/win/text.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

namespace vtl::platform {

namespace fs = std::filesystem;

namespace {

using win::long_path;
using win::UniqueHandle;

constexpr auto ASK_PATIENCE = std::chrono::seconds(5);
constexpr auto ASK_RETRY = std::chrono::milliseconds(50);

UniqueHandle _open_lock_file(const fs::path& path) {
    UniqueHandle h(::CreateFileW(long_path(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h) win::throw_last_error("cannot open the lock file", path);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h.get(), &info)) win::throw_last_error("cannot examine", path);
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
        win::throw_code(ERROR_INVALID_PARAMETER, "not a lock file:", path);
    return h;
}

bool _lock(HANDLE h, bool wait, const fs::path& path) {
    OVERLAPPED at{};
    const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    if (::LockFileEx(h, flags, 0, 1, 0, &at)) return true;
    const DWORD code = ::GetLastError();
    if (!wait && (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING)) return false;
    win::throw_code(code, "cannot lock", path);
}

// A name for the kernel objects of the guard of `lock_file`: the same for every process of the session
// that uses that lock file, whatever its letter case.
std::wstring _object_name(std::wstring_view what, const fs::path& lock_file) {
    std::wstring text = long_path(lock_file);
    ::CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const wchar_t c : text) {
        hash ^= static_cast<std::uint64_t>(c);
        hash *= 1099511628211ull;
    }
    wchar_t digits[17];
    std::swprintf(digits, 17, L"%016llx", static_cast<unsigned long long>(hash));
    return L"Local\\Vantorel-" + std::wstring(what) + L"-" + digits;
}

}  // namespace

std::optional<FileLock> FileLock::try_acquire(const fs::path& path) {
    UniqueHandle h = _open_lock_file(path);
    if (!_lock(h.get(), false, path)) return std::nullopt;
    return FileLock(reinterpret_cast<std::intptr_t>(h.release()));
}

FileLock FileLock::acquire(const fs::path& path) {
    UniqueHandle h = _open_lock_file(path);
    _lock(h.get(), true, path);
    return FileLock(reinterpret_cast<std::intptr_t>(h.release()));
}

FileLock::FileLock(FileLock&& other) noexcept : m_handle(std::exchange(other.m_handle, 0)) {}

FileLock::~FileLock() {
    if (m_handle) ::CloseHandle(reinterpret_cast<HANDLE>(m_handle));  // Closing releases the lock.
}

struct InstanceGuard::State {
    UniqueHandle mutex;
    std::wstring event_name;
    std::shared_ptr<UniqueHandle> stop;  // signalled when the guard goes, ending the serving thread
};

std::optional<InstanceGuard> InstanceGuard::claim(const fs::path& lock_file) {
    auto state = std::make_shared<State>();
    state->mutex.reset(::CreateMutexW(nullptr, FALSE, _object_name(L"launcher", lock_file).c_str()));
    if (!state->mutex) win::throw_last_error("cannot make the launcher's guard");
    if (::GetLastError() == ERROR_ALREADY_EXISTS) return std::nullopt;
    state->event_name = _object_name(L"window", lock_file);
    return InstanceGuard(std::move(state));
}

void InstanceGuard::serve(std::function<void()> on_request) {
    auto request =
        std::make_shared<UniqueHandle>(::CreateEventW(nullptr, FALSE, FALSE, m_state->event_name.c_str()));
    if (!*request) win::throw_last_error("cannot make the launcher's window request");
    auto stop = std::make_shared<UniqueHandle>(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!*stop) win::throw_last_error("cannot make the launcher's window request");
    m_state->stop = stop;
    std::thread([request, stop, on_request = std::move(on_request)] {
        const HANDLE handles[2] = {stop->get(), request->get()};
        while (::WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
            try {
                on_request();
            } catch (...) {
                // A window that cannot be raised is no reason to stop serving.
            }
        }
    }).detach();
}

InstanceGuard::InstanceGuard(InstanceGuard&& other) noexcept : m_state(std::move(other.m_state)) {}

InstanceGuard::~InstanceGuard() {
    if (m_state && m_state->stop) ::SetEvent(m_state->stop->get());
}

bool ask_for_window(const fs::path& lock_file) noexcept {
    try {
        // This process was started by the player, so it may hand the foreground on to the holder.
        ::AllowSetForegroundWindow(ASFW_ANY);
        const std::wstring name = _object_name(L"window", lock_file);
        const auto deadline = std::chrono::steady_clock::now() + ASK_PATIENCE;
        for (;;) {
            UniqueHandle event(::OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str()));
            if (event) return ::SetEvent(event.get()) != 0;
            // No holder at all (it has just ended): no one to ask.
            UniqueHandle holder(
                ::OpenMutexW(SYNCHRONIZE, FALSE, _object_name(L"launcher", lock_file).c_str()));
            if (!holder) return false;
            // The holder took the guard a moment ago and is opening its channel.
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(ASK_RETRY);
        }
    } catch (...) {
        return false;
    }
}

}  // namespace vtl::platform
