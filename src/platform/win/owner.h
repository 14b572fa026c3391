// The window that prompts brought up on the launcher's behalf belong to (the consent prompt of an
// elevated start): given an owner, the system shows the prompt in front of it, where without one it can
// come up as a flashing taskbar button behind the launcher. Any thread.
#pragma once

#include "platform/win/text.h"

namespace vtl::platform::win {

/// The launcher's own visible top-level window, or none (the command-line modes have none).
inline HWND own_window() noexcept {
    struct Search {
        DWORD process;
        HWND found;
    } search{::GetCurrentProcessId(), nullptr};
    ::EnumWindows(
        [](HWND hwnd, LPARAM data) -> BOOL {
            auto* wanted = reinterpret_cast<Search*>(data);
            DWORD process = 0;
            ::GetWindowThreadProcessId(hwnd, &process);
            if (process != wanted->process || !::IsWindowVisible(hwnd) || ::GetWindow(hwnd, GW_OWNER))
                return TRUE;
            wanted->found = hwnd;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

}  // namespace vtl::platform::win
