// Windows has no window toolkit in this build yet: the launcher's window cannot open there. Message
// boxes are the system's own.
#include "platform/window.h"

#include "platform/win/text.h"

#include <stdexcept>

namespace vtl::platform {

struct WebWindow::Shared {};

bool has_window_toolkit() noexcept { return false; }

WebWindow::WebWindow(const WindowSettings&, CallHandler) {
    throw std::runtime_error("This build has no window toolkit.");
}

WebWindow::~WebWindow() = default;

void WebWindow::run() {}

void WebWindow::minimize() { throw std::runtime_error("This build has no window toolkit."); }

void WebWindow::destroy() { throw std::runtime_error("This build has no window toolkit."); }

std::vector<std::string> WebWindow::choose_folder() {
    throw std::runtime_error("This build has no window toolkit.");
}

std::optional<int> message_box(std::string_view text, std::string_view title, BoxKind kind) noexcept {
    try {
        const int answer = ::MessageBoxW(nullptr, win::widen(text).c_str(), win::widen(title).c_str(),
                                         static_cast<UINT>(kind));
        if (answer == 0) return std::nullopt;
        return answer;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace vtl::platform
