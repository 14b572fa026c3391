// The window on Windows: a frameless top-level window hosting Microsoft Edge WebView2, started without
// the SDK's loader (webview2.h declares the interfaces used). Every WebView2 call and callback runs on
// the window's thread; other threads reach it by posting messages to the window, with what they hand
// over kept in queues of the shared state under its own lock.
#include "platform/window.h"

#include "platform/win/text.h"
// clang-format off
#include "platform/win/webview2.h"
#include <objbase.h>
#include <shobjidl.h>
#include <wrl/client.h>
// clang-format on

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/env.h"
#include "platform/process.h"
#include "platform/tree.h"
#include "platform/window_bridge.h"

namespace vtl::platform {

namespace fs = std::filesystem;

namespace {

using namespace win::wv2;
using Microsoft::WRL::ComPtr;
using namespace std::chrono_literals;

constexpr wchar_t WINDOW_CLASS[] = L"VantorelLauncherWindow";
// Messages other threads post to the window.
constexpr UINT MSG_ANSWERS = WM_APP + 1;
constexpr UINT MSG_MINIMIZE = WM_APP + 2;
constexpr UINT MSG_DESTROY = WM_APP + 3;
constexpr UINT MSG_FOLDERS = WM_APP + 4;
constexpr UINT MSG_PRESENT = WM_APP + 5;
constexpr UINT MSG_ATTENTION = WM_APP + 6;
// The runtime starts a browser process first; on a slow machine that takes a few seconds.
constexpr auto CREATION_LIMIT = 120s;
// After the window closes the browser processes end on their own; their folder goes after them.
constexpr auto BROWSER_EXIT_LIMIT = 15s;

constexpr const char* RUNTIME_DOWNLOAD = "https://go.microsoft.com/fwlink/p/?LinkId=2124703";
constexpr const char* INSTALL_RUNTIME =
    " Install the Microsoft Edge WebView2 Runtime from https://go.microsoft.com/fwlink/p/?LinkId=2124703, "
    "then start the launcher again.";
constexpr const char* GONE = "The launcher window has been closed.";

// The page posts each message as an object through the runtime's web messages, and each answer object
// arrives as a web message.
constexpr PageTransport TRANSPORT{
    "window.chrome && window.chrome.webview\n"
    "      ? function (message) { window.chrome.webview.postMessage(message); }\n"
    "      : null",
    "window.chrome.webview.addEventListener('message', function (event) { receive(event.data); });\n"};

// Text cannot be selected except where it is typed.
constexpr const char* NO_SELECTION_SCRIPT = R"JS(
document.addEventListener('DOMContentLoaded', function () {
  var style = document.createElement('style');
  style.textContent = '*:not(input):not(textarea) { -webkit-user-select: none; user-select: none; }';
  document.head.appendChild(style);
});
)JS";

// COM objects are freed by their own Release, never through a base pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

/// A reference-counted COM object answering one callback interface with a function.
template <typename Interface, typename A, typename B>
class Callback final : public Interface {
public:
    explicit Callback(std::function<HRESULT(A, B)> fn) : m_fn(std::move(fn)) {}
    Callback(const Callback&) = delete;
    Callback& operator=(const Callback&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (riid == IID_IUnknown || riid == Interface::iid) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(A a, B b) override {
        try {
            return m_fn(a, b);
        } catch (...) {
            return E_FAIL;  // Nothing may escape into the runtime.
        }
    }

private:
    ~Callback() = default;
    std::function<HRESULT(A, B)> m_fn;
    std::atomic<ULONG> m_refs{1};
};

#pragma GCC diagnostic pop

/// A new callback object, owned by the caller's ComPtr.
template <typename Interface, typename A, typename B>
ComPtr<Interface> _callback(std::function<HRESULT(A, B)> fn) {
    ComPtr<Interface> out;
    out.Attach(new Callback<Interface, A, B>(std::move(fn)));
    return out;
}

/// A string the runtime handed out, freed with CoTaskMemFree.
std::string _take(LPWSTR text) {
    if (!text) return {};
    std::string out = win::narrow(text);
    ::CoTaskMemFree(text);
    return out;
}

std::string _hresult_text(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

// The version as four numbers; absent when `text` is not one.
std::optional<std::array<int, 4>> _version(const std::string& text) {
    std::array<int, 4> parts{};
    int field = 0;
    bool digit = false;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            if (parts[field] > 100000) return std::nullopt;
            parts[field] = parts[field] * 10 + (c - '0');
            digit = true;
        } else if (c == '.' && digit && field < 3) {
            ++field;
            digit = false;
        } else {
            return std::nullopt;
        }
    }
    if (field != 3 || !digit) return std::nullopt;
    return parts;
}

COLORREF _colour(const std::string& hex) {
    unsigned r = 6, g = 10, b = 18;
    if (hex.size() == 7 && hex[0] == '#') std::sscanf(hex.c_str() + 1, "%02x%02x%02x", &r, &g, &b);
    return RGB(r, g, b);
}

/// Where the WebView2 runtime lives, as its registry entry says.
struct WebViewRuntime {
    fs::path dll;
    std::string version;  // the last component of its folder; may be empty
};

/// The evergreen runtime from the registry: the stable channel first, then beta, dev and canary, each
/// machine-wide before per-user, as Microsoft's loader looks. Absent when none is registered.
std::optional<WebViewRuntime> _find_runtime() {
    static constexpr const wchar_t* CHANNELS[] = {
        L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}", L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",
        L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}", L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}"};
    for (const wchar_t* channel : CHANNELS) {
        const std::wstring key = std::wstring(L"Software\\Microsoft\\EdgeUpdate\\ClientState\\") + channel;
        for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
            HKEY opened = nullptr;
            if (::RegOpenKeyExW(root, key.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &opened) != ERROR_SUCCESS)
                continue;
            wchar_t value[2048] = {};
            DWORD size = sizeof value - sizeof(wchar_t);
            DWORD type = 0;
            const LSTATUS read = ::RegQueryValueExW(opened, L"EBWebView", nullptr, &type,
                                                    reinterpret_cast<BYTE*>(value), &size);
            ::RegCloseKey(opened);
            if (read != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || value[0] == L'\0')
                continue;
            const fs::path folder(value);
            const wchar_t* arch =
#if defined(_M_ARM64) || defined(__aarch64__)
                L"arm64";
#elif defined(_WIN64)
                L"x64";
#else
                L"x86";
#endif
            WebViewRuntime runtime;
            runtime.dll = folder / L"EBWebView" / arch / L"EmbeddedBrowserWebView.dll";
            runtime.version = win::narrow(folder.filename().native());
            return runtime;
        }
    }
    return std::nullopt;
}

}  // namespace

/// Shared by the window object, the window procedure, the runtime's callbacks and the call threads.
/// `hwnd`, `alive` and `page` may be read on any thread; `queue_mutex` guards `answers` and
/// `folder_requests`; everything else belongs to the window's thread.
struct WebWindow::Shared {
    struct FolderRequest {
        std::promise<std::vector<std::string>> answer;
        std::atomic<bool> settled{false};
        void settle(std::vector<std::string> folders) {
            if (!settled.exchange(true)) answer.set_value(std::move(folders));
        }
        void fail(const std::string& text) {
            if (!settled.exchange(true))
                answer.set_exception(std::make_exception_ptr(std::runtime_error(text)));
        }
    };

    std::shared_ptr<const PageHost> page;
    std::atomic<HWND> hwnd{nullptr};
    std::atomic<bool> alive{false};

    std::mutex queue_mutex;
    std::vector<std::string> answers;
    std::vector<std::shared_ptr<FolderRequest>> folder_requests;

    // The window's thread only.
    bool debug = false;
    std::wstring html;
    COLORREF background = RGB(6, 10, 18);
    HBRUSH brush = nullptr;
    HICON icon_big = nullptr;
    HICON icon_small = nullptr;
    int min_width = 940;
    int min_height = 600;
    fs::path profile;           // the runtime's user-data folder of this run
    win::UniqueHandle browser;  // the runtime's browser process, once the view is closed
    ComPtr<ICoreWebView2Environment> environment;
    ComPtr<ICoreWebView2Controller> controller;
    ComPtr<ICoreWebView2> view;
    bool ready = false;
    std::optional<std::string> failure;  // why the web view could not start, or ended
    bool expecting_page = false;         // the next navigation is our own page's
    bool drag_regions = false;           // the runtime itself moves the window from the page's drag regions
};

namespace {

using Shared = WebWindow::Shared;

// The Shared of a window, kept in its user data from WM_NCCREATE to WM_NCDESTROY.
Shared* _shared_of(HWND hwnd) {
    auto* owned = reinterpret_cast<std::shared_ptr<Shared>*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    return owned ? owned->get() : nullptr;
}

int _scaled(int size, HWND hwnd) {
    const UINT dpi = hwnd ? ::GetDpiForWindow(hwnd) : 96;
    return ::MulDiv(size, static_cast<int>(dpi ? dpi : 96), 96);
}

void _fit_view(Shared& shared, HWND hwnd) {
    if (!shared.controller) return;
    RECT client{};
    ::GetClientRect(hwnd, &client);
    shared.controller->put_Bounds(client);
}

void _post_answers(Shared& shared) {
    std::vector<std::string> answers;
    {
        std::scoped_lock lock(shared.queue_mutex);
        answers.swap(shared.answers);
    }
    if (!shared.view) return;
    for (const std::string& answer : answers) shared.view->PostWebMessageAsJson(win::widen(answer).c_str());
}

// The folder dialog, modal to the window; its loop keeps serving the window meanwhile.
std::vector<std::string> _pick_folder(HWND owner) {
    ComPtr<IFileOpenDialog> dialog;
    HRESULT hr = ::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                    reinterpret_cast<void**>(dialog.GetAddressOf()));
    if (FAILED(hr))
        throw std::runtime_error("The folder dialog could not be opened (" + _hresult_text(hr) + ").");
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    dialog->SetTitle(L"Choose a folder");
    hr = dialog->Show(owner);
    if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return {};
    if (FAILED(hr))
        throw std::runtime_error("The folder dialog could not be shown (" + _hresult_text(hr) + ").");
    ComPtr<IShellItem> item;
    hr = dialog->GetResult(item.GetAddressOf());
    if (FAILED(hr)) return {};
    LPWSTR path = nullptr;
    hr = item->GetDisplayName(SIGDN_FILESYSPATH, &path);
    if (FAILED(hr) || !path) return {};
    return {_take(path)};
}

void _serve_folder_requests(Shared& shared, HWND hwnd) {
    std::vector<std::shared_ptr<Shared::FolderRequest>> requests;
    {
        std::scoped_lock lock(shared.queue_mutex);
        requests.swap(shared.folder_requests);
    }
    for (const auto& request : requests) {
        try {
            request->settle(_pick_folder(hwnd));
        } catch (const std::exception& e) {
            request->fail(e.what());
        }
    }
}

void _release_view(Shared& shared);

LRESULT CALLBACK _window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        return ::DefWindowProcW(hwnd, message, wparam, lparam);
    }
    Shared* shared = _shared_of(hwnd);
    if (!shared) return ::DefWindowProcW(hwnd, message, wparam, lparam);
    switch (message) {
        case WM_SIZE:
            _fit_view(*shared, hwnd);
            return 0;
        case WM_MOVE:
        case WM_MOVING:
            // The view places its pop-ups (an input method's candidates, a select's list) from here.
            if (shared->controller) shared->controller->NotifyParentWindowPositionChanged();
            return ::DefWindowProcW(hwnd, message, wparam, lparam);
        case WM_NCCALCSIZE:
            return 0;  // The client area is the whole window: no frame shows.
        case WM_GETMINMAXINFO: {
            auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
            info->ptMinTrackSize.x = _scaled(shared->min_width, hwnd);
            info->ptMinTrackSize.y = _scaled(shared->min_height, hwnd);
            return 0;
        }
        case WM_DPICHANGED: {
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            ::SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                           suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_ACTIVATE:
            if (LOWORD(wparam) != WA_INACTIVE && shared->controller)
                shared->controller->MoveFocus(MOVE_FOCUS_PROGRAMMATIC);
            return 0;
        case MSG_ANSWERS:
            _post_answers(*shared);
            return 0;
        case MSG_MINIMIZE:
            ::ShowWindow(hwnd, SW_MINIMIZE);
            return 0;
        case MSG_DESTROY:
            _release_view(*shared);
            ::DestroyWindow(hwnd);
            return 0;
        case MSG_PRESENT:
            // A later start of the launcher asked for this window and allowed it the foreground.
            if (::IsIconic(hwnd)) ::ShowWindow(hwnd, SW_RESTORE);
            ::SetForegroundWindow(hwnd);
            return 0;
        case MSG_ATTENTION:
            // Long work has ended: the taskbar button flashes until the player brings the window forward.
            if (::GetForegroundWindow() != hwnd) {
                FLASHWINFO flash{sizeof flash, hwnd, FLASHW_ALL | FLASHW_TIMERNOFG, 0, 0};
                ::FlashWindowEx(&flash);
            }
            return 0;
        case MSG_FOLDERS:
            _serve_folder_requests(*shared, hwnd);
            return 0;
        case WM_CLOSE:
            _release_view(*shared);
            ::DestroyWindow(hwnd);
            return 0;
        case WM_DESTROY:
            shared->alive = false;
            shared->hwnd = nullptr;
            ::PostQuitMessage(0);
            return 0;
        case WM_NCDESTROY: {
            auto* owned =
                reinterpret_cast<std::shared_ptr<Shared>*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
            ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            delete owned;
            return ::DefWindowProcW(hwnd, message, wparam, lparam);
        }
        default:
            return ::DefWindowProcW(hwnd, message, wparam, lparam);
    }
}

// Queues `answer` for the page and wakes the window's thread. A window gone meanwhile drops it.
void _answer(const std::shared_ptr<Shared>& shared, std::string answer) {
    {
        std::scoped_lock lock(shared->queue_mutex);
        shared->answers.push_back(std::move(answer));
    }
    if (HWND hwnd = shared->hwnd.load()) ::PostMessageW(hwnd, MSG_ANSWERS, 0, 0);
}

// The frame part a resize from `edge` ("n", "se", ...) starts from; none for anything else.
std::optional<WPARAM> _edge_hit(std::string_view edge) {
    static constexpr std::pair<std::string_view, WPARAM> HITS[] = {
        {"n", HTTOP},    {"ne", HTTOPRIGHT},   {"e", HTRIGHT}, {"se", HTBOTTOMRIGHT},
        {"s", HTBOTTOM}, {"sw", HTBOTTOMLEFT}, {"w", HTLEFT},  {"nw", HTTOPLEFT}};
    for (const auto& [name, hit] : HITS)
        if (name == edge) return hit;
    return std::nullopt;
}

// A move or a resize the page asks for: the system's own, as if the press had been on a frame. Where
// the runtime has drag regions (the page's `app-region: drag`) it moves the window itself, holding no
// mouse after the release, and a move asked for besides is left alone.
void _press_frame(const Shared& shared, WPARAM hit) {
    if (hit == HTCAPTION && shared.drag_regions) return;
    if (HWND hwnd = shared.hwnd.load()) {
        POINT at{};
        ::GetCursorPos(&at);
        ::ReleaseCapture();
        ::PostMessageW(hwnd, WM_NCLBUTTONDOWN, hit, MAKELPARAM(at.x, at.y));
    }
}

// The page bridge of `owner`. Its functions hold the window weakly, since call threads hold them.
std::shared_ptr<const PageHost> _page_host(const std::shared_ptr<Shared>& owner, CallHandler on_call) {
    const std::weak_ptr<Shared> weak = owner;
    PageHost host;
    host.on_call = std::move(on_call);
    host.deliver = [weak](std::string answer) {
        if (const auto shared = weak.lock()) _answer(shared, std::move(answer));
    };
    host.move = [weak] {
        if (const auto shared = weak.lock()) _press_frame(*shared, HTCAPTION);
    };
    host.resize = [weak](std::string_view edge) {
        const auto shared = weak.lock();
        const std::optional<WPARAM> hit = _edge_hit(edge);
        if (shared && hit) _press_frame(*shared, *hit);
    };
    return std::make_shared<const PageHost>(std::move(host));
}

void _put_settings(Shared& shared) {
    ComPtr<ICoreWebView2Settings> settings;
    if (FAILED(shared.view->get_Settings(settings.GetAddressOf())) || !settings) return;
    const BOOL debug = shared.debug ? TRUE : FALSE;
    settings->put_IsScriptEnabled(TRUE);
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_AreDefaultScriptDialogsEnabled(debug);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_AreDevToolsEnabled(debug);
    settings->put_AreDefaultContextMenusEnabled(debug);
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_IsBuiltInErrorPageEnabled(FALSE);
    // Newer settings, on runtimes that have them.
    ComPtr<ICoreWebView2Settings3> keys;
    if (SUCCEEDED(settings->QueryInterface(ICoreWebView2Settings3::iid,
                                           reinterpret_cast<void**>(keys.GetAddressOf()))))
        keys->put_AreBrowserAcceleratorKeysEnabled(debug);
    ComPtr<ICoreWebView2Settings5> pinch;
    if (SUCCEEDED(settings->QueryInterface(ICoreWebView2Settings5::iid,
                                           reinterpret_cast<void**>(pinch.GetAddressOf()))))
        pinch->put_IsPinchZoomEnabled(FALSE);
    // Drag regions, from runtime 1.0.2420.47; before that the page's drag requests move the window.
    ComPtr<ICoreWebView2Settings9> regions;
    shared.drag_regions =
        SUCCEEDED(settings->QueryInterface(ICoreWebView2Settings9::iid,
                                           reinterpret_cast<void**>(regions.GetAddressOf()))) &&
        regions && SUCCEEDED(regions->put_IsNonClientRegionSupportEnabled(TRUE));
}

void _fail(Shared& shared, std::string text) {
    if (!shared.failure) shared.failure = std::move(text);
}

// Handlers hold the shared state weakly: the runtime may keep them past the window.
void _subscribe(const std::shared_ptr<Shared>& owner) {
    Shared& shared = *owner;
    const std::weak_ptr<Shared> weak = owner;
    EventToken token{};

    auto on_message = _callback<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                ICoreWebView2WebMessageReceivedEventArgs*>(
        [weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
            const auto self = weak.lock();
            if (!self || !args) return S_OK;
            LPWSTR source = nullptr;
            if (FAILED(args->get_Source(&source))) return S_OK;
            // Our page is a string, whose origin is about:blank; no other page can be shown.
            const std::string from = _take(source);
            if (from != "about:blank" && from.rfind("data:", 0) != 0) return S_OK;
            LPWSTR json = nullptr;
            if (FAILED(args->get_WebMessageAsJson(&json))) return S_OK;
            serve_page_message(self->page, _take(json));
            return S_OK;
        });
    shared.view->add_WebMessageReceived(on_message.Get(), &token);

    auto on_navigation = _callback<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                   ICoreWebView2NavigationStartingEventArgs*>(
        [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
            const auto self = weak.lock();
            if (!self || !args) return S_OK;
            // Our own page loads once (again after a renderer crash); the page never leaves it.
            if (self->expecting_page) {
                self->expecting_page = false;
                return S_OK;
            }
            args->put_Cancel(TRUE);
            return S_OK;
        });
    shared.view->add_NavigationStarting(on_navigation.Get(), &token);

    auto on_new_window = _callback<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                   ICoreWebView2NewWindowRequestedEventArgs*>(
        [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
            // Handled without a new window: nothing opens. Addresses open through the bridge.
            if (args) args->put_Handled(TRUE);
            return S_OK;
        });
    shared.view->add_NewWindowRequested(on_new_window.Get(), &token);

    auto on_failure = _callback<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
                                ICoreWebView2ProcessFailedEventArgs*>(
        [weak](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
            const auto self = weak.lock();
            if (!self || !args) return S_OK;
            int kind = -1;
            if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
            if (kind == BrowserProcessExited) {
                _fail(*self,
                      "The launcher's web view (the Microsoft Edge WebView2 Runtime) stopped unexpectedly. "
                      "Start the launcher again.");
                if (HWND hwnd = self->hwnd.load()) ::PostMessageW(hwnd, MSG_DESTROY, 0, 0);
            } else if ((kind == RenderProcessExited || kind == RenderProcessUnresponsive) && self->view) {
                // The page is shown again; calls it was waiting for are lost with it.
                self->expecting_page = true;
                self->view->NavigateToString(self->html.c_str());
            }
            return S_OK;
        });
    shared.view->add_ProcessFailed(on_failure.Get(), &token);
}

HRESULT _on_controller(const std::shared_ptr<Shared>& owner, HRESULT result,
                       ICoreWebView2Controller* controller) {
    Shared& shared = *owner;
    if (FAILED(result) || !controller) {
        _fail(shared, "The Microsoft Edge WebView2 Runtime could not create the window's view (" +
                          _hresult_text(FAILED(result) ? result : E_POINTER) + ").");
        return S_OK;
    }
    shared.controller = controller;
    if (FAILED(controller->get_CoreWebView2(shared.view.GetAddressOf())) || !shared.view) {
        _fail(shared, "The Microsoft Edge WebView2 Runtime gave no view.");
        return S_OK;
    }
    ComPtr<ICoreWebView2Controller2> coloured;
    if (SUCCEEDED(controller->QueryInterface(ICoreWebView2Controller2::iid,
                                             reinterpret_cast<void**>(coloured.GetAddressOf()))))
        coloured->put_DefaultBackgroundColor(Color{
            255, GetRValue(shared.background), GetGValue(shared.background), GetBValue(shared.background)});
    _put_settings(shared);
    _subscribe(owner);
    shared.view->AddScriptToExecuteOnDocumentCreated(
        win::widen(page_bridge_script(TRANSPORT) + NO_SELECTION_SCRIPT).c_str(), nullptr);
    if (HWND hwnd = shared.hwnd.load()) _fit_view(shared, hwnd);
    shared.expecting_page = true;
    const HRESULT shown = shared.view->NavigateToString(shared.html.c_str());
    if (FAILED(shown)) {
        _fail(shared, "The launcher's page could not be shown (" + _hresult_text(shown) + ").");
        return S_OK;
    }
    shared.ready = true;
    return S_OK;
}

HRESULT _on_environment(const std::shared_ptr<Shared>& owner, HRESULT result,
                        ICoreWebView2Environment* environment) {
    Shared& shared = *owner;
    if (FAILED(result) || !environment) {
        _fail(shared, "The Microsoft Edge WebView2 Runtime could not start (" +
                          _hresult_text(FAILED(result) ? result : E_POINTER) + ").");
        return S_OK;
    }
    shared.environment = environment;
    // Private mode: nothing the page stores outlasts the run. Runtimes without it are too old.
    ComPtr<ICoreWebView2Environment10> private_capable;
    if (FAILED(environment->QueryInterface(ICoreWebView2Environment10::iid,
                                           reinterpret_cast<void**>(private_capable.GetAddressOf()))) ||
        !private_capable) {
        _fail(shared, "The Microsoft Edge WebView2 Runtime is too old: 101.0.1210.39 or later is needed.");
        return S_OK;
    }
    ComPtr<ICoreWebView2ControllerOptions> options;
    HRESULT hr = private_capable->CreateCoreWebView2ControllerOptions(options.GetAddressOf());
    if (SUCCEEDED(hr) && options) hr = options->put_IsInPrivateModeEnabled(TRUE);
    if (FAILED(hr) || !options) {
        _fail(shared,
              "The Microsoft Edge WebView2 Runtime cannot open a private view (" + _hresult_text(hr) + ").");
        return S_OK;
    }
    const std::weak_ptr<Shared> weak = owner;
    auto on_controller = _callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                                   ICoreWebView2Controller*>(
        [weak](HRESULT done, ICoreWebView2Controller* controller) -> HRESULT {
            const auto self = weak.lock();
            return self ? _on_controller(self, done, controller) : S_OK;
        });
    hr = private_capable->CreateCoreWebView2ControllerWithOptions(shared.hwnd.load(), options.Get(),
                                                                  on_controller.Get());
    if (FAILED(hr))
        _fail(shared, "The Microsoft Edge WebView2 Runtime could not create the window's view (" +
                          _hresult_text(hr) + ").");
    return S_OK;
}

void _register_class() {
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSEXW cls{};
        cls.cbSize = sizeof cls;
        cls.style = CS_HREDRAW | CS_VREDRAW;
        cls.lpfnWndProc = _window_proc;
        cls.hInstance = ::GetModuleHandleW(nullptr);
        cls.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
        cls.lpszClassName = WINDOW_CLASS;
        ::RegisterClassExW(&cls);
    });
}

// Serves the thread's messages until `done` or the limit; false when the limit passed or the window
// went away first.
bool _pump_until(const std::function<bool()>& done, std::chrono::steady_clock::duration limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
        ::MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(std::min<long long>(left, 100)),
                                      QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        // One message at a time: what follows `done` is left for the caller's own loop.
        MSG msg;
        while (!done() && ::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) return done();
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    return true;
}

// Notes the browser process and closes the view. Called while the window still stands: once it is
// destroyed the controller's calls fail, no process id can be read, and the browser keeps the user-data
// folder. Does nothing the second time.
void _release_view(Shared& shared) {
    if (shared.view && !shared.browser) {
        UINT32 id = 0;
        if (SUCCEEDED(shared.view->get_BrowserProcessId(&id)) && id != 0)
            shared.browser = win::UniqueHandle(::OpenProcess(SYNCHRONIZE, FALSE, id));
    }
    if (shared.controller) shared.controller->Close();
    shared.view.Reset();
    shared.controller.Reset();
    shared.environment.Reset();
}

// Closes the view (if the window's end has not yet), waits (serving messages) for the browser process to
// end, then removes the user-data folder it used.
void _close_view(Shared& shared) {
    _release_view(shared);
    if (shared.browser)
        _pump_until([&] { return ::WaitForSingleObject(shared.browser.get(), 0) == WAIT_OBJECT_0; },
                    BROWSER_EXIT_LIMIT);
    shared.browser = win::UniqueHandle();
    if (!shared.profile.empty()) remove_tree(shared.profile);
}

// Removes the user-data folders ("WebView2-{pid}") that earlier runs left in `base` (a browser process
// that outlived its launcher's wait, a launcher that was ended), each once no process of its number runs.
void _sweep_profiles(const fs::path& base) {
    std::error_code ec;
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        const std::wstring name = it->path().filename().native();
        constexpr std::wstring_view PREFIX = L"WebView2-";
        if (name.size() <= PREFIX.size() || name.compare(0, PREFIX.size(), PREFIX) != 0) continue;
        const std::wstring digits = name.substr(PREFIX.size());
        if (digits.size() > 9 || digits.find_first_not_of(L"0123456789") != std::wstring::npos) continue;
        const std::int64_t pid = std::stoll(digits);
        if (pid == current_process_id() || !it->is_directory(ec) || is_link_or_junction(it->path())) continue;
        if (wait_for_process_end(pid, std::chrono::milliseconds(0))) remove_tree(it->path());
    }
}

void _settle_folder_requests(Shared& shared) {
    std::vector<std::shared_ptr<Shared::FolderRequest>> requests;
    {
        std::scoped_lock lock(shared.queue_mutex);
        requests.swap(shared.folder_requests);
    }
    for (const auto& request : requests) request->settle({});
}

fs::path _profile_folder(const fs::path& data_folder) {
    std::error_code ec;
    const fs::path base = data_folder.empty() ? fs::temp_directory_path(ec) : data_folder;
    return base / ("WebView2-" + std::to_string(current_process_id()));
}

}  // namespace

bool has_window_toolkit() noexcept { return true; }

WebWindow::WebWindow(const WindowSettings& settings, CallHandler on_call)
    : m_shared(std::make_shared<Shared>()) {
    Shared& shared = *m_shared;
    shared.page = _page_host(m_shared, std::move(on_call));
    shared.debug = settings.debug;
    shared.html = win::widen(settings.html);
    shared.background = _colour(settings.background);
    shared.min_width = settings.min_width;
    shared.min_height = settings.min_height;

    const std::optional<WebViewRuntime> runtime = _find_runtime();
    if (!runtime)
        throw ToolkitMissing(
            std::string("The Microsoft Edge WebView2 Runtime is not installed.") + INSTALL_RUNTIME,
            RUNTIME_DOWNLOAD);
    if (const auto version = _version(runtime->version)) {
        if (*version < std::to_array(PRIVATE_MODE_VERSION))
            throw ToolkitMissing("The Microsoft Edge WebView2 Runtime " + runtime->version +
                                     " is too old: 101.0.1210.39 or later is needed." + INSTALL_RUNTIME,
                                 RUNTIME_DOWNLOAD);
    }
    // Kept loaded for the life of the process, as the runtime expects. Its own libraries come from its
    // folder, the rest from the system's: never from the launcher's folder.
    HMODULE library = ::LoadLibraryExW(win::wide_path(runtime->dll).c_str(), nullptr,
                                       LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!library)
        throw ToolkitMissing("The Microsoft Edge WebView2 Runtime could not be loaded from " +
                                 win::utf8_path(runtime->dll) + "." + INSTALL_RUNTIME,
                             RUNTIME_DOWNLOAD);
    const auto create = reinterpret_cast<CreateEnvironmentFunction>(
        reinterpret_cast<void*>(::GetProcAddress(library, CREATE_ENVIRONMENT_EXPORT)));
    if (!create)
        throw ToolkitMissing("The Microsoft Edge WebView2 Runtime at " + win::utf8_path(runtime->dll) +
                                 " cannot be started by this launcher." + INSTALL_RUNTIME,
                             RUNTIME_DOWNLOAD);

    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(com) && com != RPC_E_CHANGED_MODE)
        throw std::runtime_error("COM could not start for the launcher window (" + _hresult_text(com) + ").");

    _register_class();
    shared.brush = ::CreateSolidBrush(shared.background);
    // Per-monitor DPI awareness comes from the manifest; sizes are given for 96 DPI.
    // A sizing frame lets the system resize the window (from the page's edges, and within the minimum
    // size); WM_NCCALCSIZE gives the whole window to the page, so no frame shows.
    const DWORD style = WS_POPUP | WS_THICKFRAME | WS_MINIMIZEBOX | WS_SYSMENU | WS_CLIPCHILDREN;
    auto* owned = new std::shared_ptr<Shared>(m_shared);
    ::SetLastError(ERROR_SUCCESS);  // Some refusals set no error of their own.
    HWND hwnd = ::CreateWindowExW(WS_EX_APPWINDOW, WINDOW_CLASS, win::widen(settings.title).c_str(), style,
                                  CW_USEDEFAULT, CW_USEDEFAULT, settings.width, settings.height, nullptr,
                                  nullptr, ::GetModuleHandleW(nullptr), owned);
    if (!hwnd) {
        delete owned;
        if (::GetLastError() == ERROR_SUCCESS)
            throw std::runtime_error(
                "cannot create the launcher window: the system refused it without a reason");
        win::throw_last_error("cannot create the launcher window");
    }
    ::SetClassLongPtrW(hwnd, GCLP_HBRBACKGROUND, reinterpret_cast<LONG_PTR>(shared.brush));
    shared.hwnd = hwnd;
    // Centred on its monitor's work area, at the monitor's scale.
    const int width = _scaled(settings.width, hwnd);
    const int height = _scaled(settings.height, hwnd);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoW(::MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& area = monitor.rcWork;
    ::SetWindowPos(hwnd, nullptr, area.left + (area.right - area.left - width) / 2,
                   area.top + (area.bottom - area.top - height) / 2, width, height,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    // The icon: the file given when Windows can read it, otherwise the program's own.
    if (!settings.icon.empty()) {
        shared.icon_big = static_cast<HICON>(::LoadImageW(nullptr, win::wide_path(settings.icon).c_str(),
                                                          IMAGE_ICON, ::GetSystemMetrics(SM_CXICON),
                                                          ::GetSystemMetrics(SM_CYICON), LR_LOADFROMFILE));
        shared.icon_small = static_cast<HICON>(
            ::LoadImageW(nullptr, win::wide_path(settings.icon).c_str(), IMAGE_ICON,
                         ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), LR_LOADFROMFILE));
    }
    HICON big =
        shared.icon_big ? shared.icon_big : ::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
    HICON small = shared.icon_small ? shared.icon_small : big;
    if (big) ::SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    if (small) ::SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
    shared.alive = true;

    // The rest happens in the runtime's callbacks, which arrive through this thread's messages.
    shared.profile = _profile_folder(settings.data_folder);
    _sweep_profiles(shared.profile.parent_path());
    const std::weak_ptr<Shared> weak = m_shared;
    auto on_environment = _callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                                    ICoreWebView2Environment*>(
        [weak](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
            const auto owner = weak.lock();
            return owner ? _on_environment(owner, result, environment) : S_OK;
        });
    const HRESULT started =
        create(true, 0, win::wide_path(shared.profile).c_str(), nullptr, on_environment.Get());
    if (FAILED(started))
        _fail(shared,
              "The Microsoft Edge WebView2 Runtime could not start (" + _hresult_text(started) + ").");
    if (!shared.failure &&
        !_pump_until([&shared] { return shared.ready || shared.failure.has_value(); }, CREATION_LIMIT))
        _fail(shared, "The Microsoft Edge WebView2 Runtime did not answer.");
    if (!shared.ready || shared.failure) {
        const std::string why =
            shared.failure.value_or("The Microsoft Edge WebView2 Runtime did not answer.");
        shared.alive = false;
        _release_view(shared);
        if (HWND created = shared.hwnd.exchange(nullptr)) ::DestroyWindow(created);
        _close_view(shared);
        // The quit message of the destroyed window is not for the caller's loop.
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        }
        if (shared.brush) ::DeleteObject(shared.brush);
        shared.brush = nullptr;
        throw ToolkitMissing(why + INSTALL_RUNTIME, RUNTIME_DOWNLOAD);
    }
}

WebWindow::~WebWindow() = default;

void WebWindow::run() {
    Shared& shared = *m_shared;
    HWND hwnd = shared.hwnd.load();
    if (hwnd) {
        ::ShowWindow(hwnd, SW_SHOWNORMAL);
        ::UpdateWindow(hwnd);
        if (shared.controller) {
            shared.controller->put_IsVisible(TRUE);
            shared.controller->MoveFocus(MOVE_FOCUS_PROGRAMMATIC);
        }
        MSG msg;
        while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    _settle_folder_requests(shared);
    _close_view(shared);
    for (HICON icon : {shared.icon_big, shared.icon_small})
        if (icon) ::DestroyIcon(icon);
    shared.icon_big = shared.icon_small = nullptr;
    if (shared.brush) ::DeleteObject(shared.brush);
    shared.brush = nullptr;
    if (shared.failure) throw std::runtime_error(*shared.failure);
}

void WebWindow::minimize() {
    HWND hwnd = m_shared->hwnd.load();
    if (!m_shared->alive.load() || !hwnd || !::PostMessageW(hwnd, MSG_MINIMIZE, 0, 0))
        throw std::runtime_error(GONE);
}

void WebWindow::present() {
    HWND hwnd = m_shared->hwnd.load();
    if (!m_shared->alive.load() || !hwnd || !::PostMessageW(hwnd, MSG_PRESENT, 0, 0))
        throw std::runtime_error(GONE);
}

void WebWindow::attention(std::string_view) noexcept {
    if (HWND hwnd = m_shared->hwnd.load(); hwnd && m_shared->alive.load())
        ::PostMessageW(hwnd, MSG_ATTENTION, 0, 0);
}

void WebWindow::destroy() {
    if (!m_shared->alive.exchange(false)) throw std::runtime_error(GONE);
    if (HWND hwnd = m_shared->hwnd.load()) ::PostMessageW(hwnd, MSG_DESTROY, 0, 0);
}

std::vector<std::string> WebWindow::choose_folder() {
    Shared& shared = *m_shared;
    auto request = std::make_shared<Shared::FolderRequest>();
    std::future<std::vector<std::string>> answer = request->answer.get_future();
    {
        std::scoped_lock lock(shared.queue_mutex);
        shared.folder_requests.push_back(request);
    }
    HWND hwnd = shared.hwnd.load();
    if (!shared.alive.load() || !hwnd || !::PostMessageW(hwnd, MSG_FOLDERS, 0, 0)) {
        std::scoped_lock lock(shared.queue_mutex);
        std::erase(shared.folder_requests, request);
        throw std::runtime_error(GONE);
    }
    return answer.get();
}

std::optional<int> message_box(std::string_view text, std::string_view title, BoxKind kind) noexcept {
    try {
        // For tests: Wine cannot answer a box that is shown (it ignores time-outs), so the box is written
        // to this file instead, answered with OK, or No for a question.
        if (const auto log = non_empty_environment("VANTOREL_TEST_BOX_LOG")) {
            std::FILE* file = ::_wfopen(win::widen(*log).c_str(), L"ab");
            if (!file) return std::nullopt;
            const std::string entry = std::to_string(static_cast<unsigned>(kind)) + "\t" +
                                      std::string(title) + "\t" + std::string(text) + "\n\f\n";
            std::fwrite(entry.data(), 1, entry.size(), file);
            std::fclose(file);
            return kind == BoxKind::YesNoWarning || kind == BoxKind::YesNoError ? 7 : 1;
        }
        const int answer = ::MessageBoxW(nullptr, win::widen(text).c_str(), win::widen(title).c_str(),
                                         static_cast<UINT>(kind));
        // 0: the box could not be shown. Wine without a display answers -1 at once.
        if (answer <= 0) return std::nullopt;
        return answer;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace vtl::platform
