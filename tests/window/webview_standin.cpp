// A stand-in for the WebView2 runtime's EmbeddedBrowserWebView.dll, for the window's tests under Wine,
// where no real runtime can run. It exports the creation function, implements the interfaces the
// window calls, writes every setting the window applies to a record file, and plays the page: once the
// window has shown its page, it posts the messages of a script file and records the answers.
//
// Environment (read when the window starts the runtime):
//   VTL_STANDIN_RECORD  file the record lines are appended to
//   VTL_STANDIN_PLAY    the script, one step a line:
//                         post SOURCE JSON     a web message from the page at SOURCE
//                         wait N               until N answers have arrived
//                         navigate URI         the page tries to go to URI
//                         new_window URI       the page tries to open a window
//                         fail KIND            a browser process fails (0: the browser, 1: the renderer)
//   VTL_STANDIN_MODE    "refuse": creation fails; "old": no private mode (a runtime before 1.0.1210.39);
//                       "no_regions": no drag regions (ICoreWebView2Settings9, before 1.0.2420.47)
//   VTL_STANDIN_BROWSER "1": each view has a browser process (below); otherwise none, and the browser's
//                       process id is 0. Only the tests of the teardown ask for one: every program Wine
//                       starts is one more chance of a start that never comes.
//
// With VTL_STANDIN_BROWSER, each view has a browser process of its own, msedgewebview2.exe beside the
// DLL (standin_browser.cpp), started with the view and reported by get_BrowserProcessId. It holds a lock file
// in the user-data folder until the view's controller is closed while its parent window still exists: a
// controller closed after its window is gone fails its calls on the real runtime, so the browser and its file
// then stay (until the process that started them ends).
//
// Everything runs on the thread that called the creation function, as with the real runtime: callbacks
// are delivered through messages to a window of the stand-in on that thread.
#include <windows.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win/text.h"
#include "platform/win/webview2.h"

namespace {

using namespace vtl::platform::win::wv2;
using vtl::platform::win::narrow;
using vtl::platform::win::widen;

// COM calls go through the vtable by position, so a slot the window doesn't use must still be
// overridden for the class to be concrete. The number counts from the three IUnknown methods, 0 to
// 2, so an interface's own first method is 3. With override, a number the interface doesn't
// declare fails to compile.
#define STANDIN_SLOT(n) \
    HRESULT STDMETHODCALLTYPE slot_##n() override { return E_NOTIMPL; }

// The objects live as long as the test process: reference counts are kept but nothing is freed.
#define STANDIN_UNKNOWN(...)                                                                   \
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {               \
        if (!out) return E_POINTER;                                                            \
        for (const GUID& candidate : std::initializer_list<GUID>{IID_IUnknown, __VA_ARGS__}) { \
            if (riid == candidate) {                                                           \
                *out = this;                                                                   \
                AddRef();                                                                      \
                return S_OK;                                                                   \
            }                                                                                  \
        }                                                                                      \
        *out = nullptr;                                                                        \
        return E_NOINTERFACE;                                                                  \
    }                                                                                          \
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }                               \
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }                              \
    ULONG refs = 1;

std::wstring _env(const wchar_t* name) {
    wchar_t value[4096] = {};
    const DWORD n = ::GetEnvironmentVariableW(name, value, 4096);
    return n > 0 && n < 4096 ? std::wstring(value, n) : std::wstring();
}

// Objects whose newer interface a VTL_STANDIN_MODE withholds, as an older runtime lacks it: they answer
// `optional` only while the mode is not `without`.
#define STANDIN_UNKNOWN_UNLESS(without, optional, ...)                                       \
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {             \
        if (!out) return E_POINTER;                                                          \
        bool offered = riid == (optional) && _env(L"VTL_STANDIN_MODE") != (without);         \
        for (const GUID& candidate : std::initializer_list<GUID>{IID_IUnknown, __VA_ARGS__}) \
            offered = offered || riid == candidate;                                          \
        if (!offered) {                                                                      \
            *out = nullptr;                                                                  \
            return E_NOINTERFACE;                                                            \
        }                                                                                    \
        *out = this;                                                                         \
        AddRef();                                                                            \
        return S_OK;                                                                         \
    }                                                                                        \
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }                             \
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }                            \
    ULONG refs = 1;

// Follows COM's rule for returned strings: the callee allocates with CoTaskMemAlloc and the caller
// frees with CoTaskMemFree. Each call makes a new block, so memory from new or a pointer into a
// std::string must not be returned here.
LPWSTR _handed_out(const std::string& text) {
    const std::wstring wide = widen(text);
    // One more character than the text has, for the terminator: "abc" takes 4 characters, 8 bytes
    // with Windows' two-byte wchar_t.
    auto* out = static_cast<LPWSTR>(::CoTaskMemAlloc((wide.size() + 1) * sizeof(wchar_t)));
    std::copy(wide.begin(), wide.end(), out);
    out[wide.size()] = L'\0';
    return out;
}

// The file is opened and closed again for each line, so a line has left the stream's buffer when
// this returns, and several copies of the library can append to one record in turn. The path is
// read anew each time, so a later run in the same process may name another file.
void _record(const std::string& line) {
    const std::wstring path = _env(L"VTL_STANDIN_RECORD");
    if (path.empty()) return;
    // Binary mode keeps the line end a single '\n', the character the test splits the record at.
    std::ofstream out(std::filesystem::path(path), std::ios::app | std::ios::binary);
    std::string flat = line;
    // One event must stay one line, and a page's HTML or an answer may hold line breaks. Each
    // break character becomes its own blank, so "a\r\nb" is recorded as "a", two blanks and "b".
    for (char& c : flat)
        if (c == '\n' || c == '\r') c = ' ';
    out << flat << '\n';
}

// This copy of the stand-in: tests load it from several folders into one process, and each copy must
// serve its own window class.
extern "C" IMAGE_DOS_HEADER __ImageBase;

std::wstring g_profile;  // the user-data folder the runtime was started with

// The browser process of the current view: its process, the event that ends it, its id.
struct Browser {
    HANDLE process = nullptr;
    HANDLE quit = nullptr;
    DWORD id = 0;
};
Browser g_browser;

// Starts the view's browser beside this DLL and waits until it holds its file.
void _start_browser() {
    wchar_t dll[MAX_PATH] = {};
    ::GetModuleFileNameW(reinterpret_cast<HMODULE>(&__ImageBase), dll, MAX_PATH);
    const std::filesystem::path exe = std::filesystem::path(dll).parent_path() / L"msedgewebview2.exe";
    static int started = 0;
    const std::wstring name =
        L"VtlStandInBrowser-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++started);
    HANDLE quit = ::CreateEventW(nullptr, TRUE, FALSE, (name + L"-quit").c_str());
    HANDLE ready = ::CreateEventW(nullptr, TRUE, FALSE, (name + L"-ready").c_str());
    std::wstring command = L"\"" + exe.wstring() + L"\" \"" + g_profile + L"\" " + name + L"-quit " + name +
                           L"-ready " + std::to_wstring(::GetCurrentProcessId());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                          nullptr, &startup, &info)) {
        _record("browser not started");
        ::CloseHandle(quit);
        ::CloseHandle(ready);
        return;
    }
    HANDLE waits[] = {ready, info.hProcess};
    if (::WaitForMultipleObjects(2, waits, FALSE, 120'000) != WAIT_OBJECT_0) {
        DWORD code = 0;
        ::GetExitCodeProcess(info.hProcess, &code);
        _record("browser did not start: " + std::to_string(code));
    }
    ::CloseHandle(ready);
    ::CloseHandle(info.hThread);
    g_browser = {info.hProcess, quit, info.dwProcessId};
    _record("browser " + std::to_string(info.dwProcessId));
}

// Lets the current view's browser end.
void _end_browser() {
    if (g_browser.quit) ::SetEvent(g_browser.quit);
    for (HANDLE handle : {g_browser.quit, g_browser.process})
        if (handle) ::CloseHandle(handle);
    g_browser = {};
}

// Tasks run later on the creating thread, one per message, as the runtime's own callbacks arrive.
std::deque<std::function<void()>> g_tasks;
// Created by the first _later call and then kept. Windows delivers posted messages on the thread
// that created the window, so that first call decides the thread on which the tasks run, and that
// thread must run a message loop.
HWND g_pump = nullptr;

// Runs one task for each WM_APP message, oldest first. A WM_APP that finds the queue empty goes to
// the default procedure, as front() on an empty deque is undefined.
LRESULT CALLBACK _pump_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_APP && !g_tasks.empty()) {
        // The task leaves the queue before it runs. It may add tasks of its own, or run a nested
        // message loop that enters this procedure again; were it still at the front, the nested
        // call would run it a second time.
        std::function<void()> task = std::move(g_tasks.front());
        g_tasks.pop_front();
        task();
        return 0;
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

// Queues a task and posts the message that will run it, so the caller returns to the window first
// and no callback arrives inside the call that asked for it.
void _later(std::function<void()> task) {
    if (!g_pump) {
        WNDCLASSW cls{};
        cls.lpfnWndProc = _pump_proc;
        // A module's base address is its instance handle. Window classes are told apart by module
        // as well as by name, so each loaded copy registers this name with its own procedure and
        // reaches its own queue.
        cls.hInstance = reinterpret_cast<HINSTANCE>(&__ImageBase);
        cls.lpszClassName = L"VtlWebViewStandIn";
        ::RegisterClassW(&cls);
        // A message-only window never shows and isn't found among the top-level windows, yet it
        // receives posted messages.
        g_pump = ::CreateWindowExW(0, cls.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   cls.hInstance, nullptr);
    }
    // The task goes in before its message is posted. The message carries no data: it only says
    // that the front of the queue is due, so the two must stay equal in number.
    g_tasks.push_back(std::move(task));
    ::PostMessageW(g_pump, WM_APP, 0, 0);
}

struct Settings final : ICoreWebView2Settings9 {
    STANDIN_UNKNOWN_UNLESS(L"no_regions", ICoreWebView2Settings9::iid, ICoreWebView2Settings::iid,
                           ICoreWebView2Settings3::iid, ICoreWebView2Settings5::iid)
    static HRESULT put(const char* name, BOOL value) {
        _record(std::string("setting ") + name + " " + (value ? "1" : "0"));
        return S_OK;
    }
    STANDIN_SLOT(3)
    HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL v) override { return put("IsScriptEnabled", v); }
    STANDIN_SLOT(5)
    HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL v) override {
        return put("IsWebMessageEnabled", v);
    }
    STANDIN_SLOT(7)
    HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL v) override {
        return put("AreDefaultScriptDialogsEnabled", v);
    }
    STANDIN_SLOT(9)
    HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL v) override { return put("IsStatusBarEnabled", v); }
    STANDIN_SLOT(11)
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override { return put("AreDevToolsEnabled", v); }
    STANDIN_SLOT(13)
    HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL v) override {
        return put("AreDefaultContextMenusEnabled", v);
    }
    STANDIN_SLOT(15)
    HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL v) override {
        return put("AreHostObjectsAllowed", v);
    }
    STANDIN_SLOT(17)
    HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL v) override {
        return put("IsZoomControlEnabled", v);
    }
    STANDIN_SLOT(19)
    HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL v) override {
        return put("IsBuiltInErrorPageEnabled", v);
    }
    STANDIN_SLOT(21)
    STANDIN_SLOT(22)
    STANDIN_SLOT(23)
    HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL v) override {
        return put("AreBrowserAcceleratorKeysEnabled", v);
    }
    STANDIN_SLOT(25)
    STANDIN_SLOT(26)
    STANDIN_SLOT(27)
    STANDIN_SLOT(28)
    STANDIN_SLOT(29)
    HRESULT STDMETHODCALLTYPE put_IsPinchZoomEnabled(BOOL v) override { return put("IsPinchZoomEnabled", v); }
    STANDIN_SLOT(31)
    STANDIN_SLOT(32)
    STANDIN_SLOT(33)
    STANDIN_SLOT(34)
    STANDIN_SLOT(35)
    STANDIN_SLOT(36)
    HRESULT STDMETHODCALLTYPE get_IsNonClientRegionSupportEnabled(BOOL* value) override {
        *value = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsNonClientRegionSupportEnabled(BOOL v) override {
        return put("IsNonClientRegionSupportEnabled", v);
    }
};

// Made on the stack of WebView::step() for one Invoke. Release() only counts, so a reference taken
// by the handler doesn't prolong its life: the handler must copy what it needs before it returns.
struct MessageArgs final : ICoreWebView2WebMessageReceivedEventArgs {
    STANDIN_UNKNOWN(ICoreWebView2WebMessageReceivedEventArgs::iid)
    std::string source;
    std::string json;
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
        *out = _handed_out(source);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override {
        *out = _handed_out(json);
        return S_OK;
    }
    // The script's messages are JSON, and the real call answers E_INVALIDARG for a message that
    // isn't a plain string. The window has to read them through get_WebMessageAsJson.
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
        *out = nullptr;
        return E_INVALIDARG;
    }
};

// Carries the window's verdict back: the handler sets it through put_Cancel during Invoke, and
// navigation() reads cancelled right after. Without a call to put_Cancel the navigation counts as
// allowed.
struct NavigationArgs final : ICoreWebView2NavigationStartingEventArgs {
    STANDIN_UNKNOWN(ICoreWebView2NavigationStartingEventArgs::iid)
    std::string uri;
    bool cancelled = false;
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
        *out = _handed_out(uri);
        return S_OK;
    }
    STANDIN_SLOT(4)
    STANDIN_SLOT(5)
    STANDIN_SLOT(6)
    STANDIN_SLOT(7)
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
        cancelled = cancel != FALSE;
        return S_OK;
    }
    STANDIN_SLOT(9)
};

// Works as NavigationArgs does, with handled as the verdict. It stays false, and step() records
// "opened", unless the handler claims the request.
struct NewWindowArgs final : ICoreWebView2NewWindowRequestedEventArgs {
    STANDIN_UNKNOWN(ICoreWebView2NewWindowRequestedEventArgs::iid)
    std::string uri;
    bool handled = false;
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
        *out = _handed_out(uri);
        return S_OK;
    }
    STANDIN_SLOT(4)
    STANDIN_SLOT(5)
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
        handled = value != FALSE;
        return S_OK;
    }
    STANDIN_SLOT(7)
    STANDIN_SLOT(8)
    STANDIN_SLOT(9)
    STANDIN_SLOT(10)
};

// Hands the number from the script's fail step to the handler unchanged, so the window alone
// decides what each kind means for it.
struct FailedArgs final : ICoreWebView2ProcessFailedEventArgs {
    STANDIN_UNKNOWN(ICoreWebView2ProcessFailedEventArgs::iid)
    int kind = 0;
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(int* out) override {
        *out = kind;
        return S_OK;
    }
};

struct WebView final : ICoreWebView2 {
    STANDIN_UNKNOWN(ICoreWebView2::iid)
    Settings settings;
    // Null until the window subscribes, and tested before each use, so a window that leaves an
    // event out makes the step pass without a callback.
    ICoreWebView2WebMessageReceivedEventHandler* on_message = nullptr;
    ICoreWebView2NavigationStartingEventHandler* on_navigation = nullptr;
    ICoreWebView2NewWindowRequestedEventHandler* on_new_window = nullptr;
    ICoreWebView2ProcessFailedEventHandler* on_failure = nullptr;
    std::vector<std::string> steps;
    // Index of the next line to play. It outlives each step() call, which is how the script
    // resumes after a wait or a failure.
    std::size_t next_step = 0;
    // Set once and never cleared: when the window shows its page again after a renderer failure,
    // the script goes on instead of starting over.
    bool playing = false;
    bool navigated = false;
    bool visible = false;
    // Counts from the start of the script and isn't reset by a wait, so "wait 1" and then "wait 2"
    // ask for one answer more, not two.
    int answers = 0;
    int awaited = -1;  // the answer count a "wait" step is waiting for

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
        settings.AddRef();
        *out = &settings;
        return S_OK;
    }
    STANDIN_SLOT(4)
    STANDIN_SLOT(5)
    HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override {
        _record("navigate " + narrow(html));
        // The page's own navigation; the page plays its script once it is on screen.
        navigated = true;
        _later([this] {
            navigation("about:blank");
            start();
        });
        return S_OK;
    }
    void start() {
        if (playing || !navigated || !visible) return;
        playing = true;
        load_steps();
        _later([this] { step(); });
    }
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                     EventToken* token) override {
        return subscribe(on_navigation, handler, token);
    }
    STANDIN_SLOT(8)
    STANDIN_SLOT(9)
    STANDIN_SLOT(10)
    STANDIN_SLOT(11)
    STANDIN_SLOT(12)
    STANDIN_SLOT(13)
    STANDIN_SLOT(14)
    STANDIN_SLOT(15)
    STANDIN_SLOT(16)
    STANDIN_SLOT(17)
    STANDIN_SLOT(18)
    STANDIN_SLOT(19)
    STANDIN_SLOT(20)
    STANDIN_SLOT(21)
    STANDIN_SLOT(22)
    STANDIN_SLOT(23)
    STANDIN_SLOT(24)
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                EventToken* token) override {
        return subscribe(on_failure, handler, token);
    }
    STANDIN_SLOT(26)
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(LPCWSTR script, IUnknown*) override {
        const std::string text = narrow(script);
        _record(std::string("script ") + (text.find("chrome.webview") != std::string::npos &&
                                                  text.find("postMessage") != std::string::npos &&
                                                  text.find("'vantorel'") != std::string::npos
                                              ? "bridge"
                                              : "other"));
        return S_OK;
    }
    STANDIN_SLOT(28)
    STANDIN_SLOT(29)
    STANDIN_SLOT(30)
    STANDIN_SLOT(31)
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
        _record("answer " + narrow(json));
        ++answers;
        if (awaited >= 0 && answers >= awaited) {
            awaited = -1;
            _later([this] { step(); });
        }
        return S_OK;
    }
    STANDIN_SLOT(33)
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                     EventToken* token) override {
        return subscribe(on_message, handler, token);
    }
    STANDIN_SLOT(35)
    STANDIN_SLOT(36)
    HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* id) override {
        *id = g_browser.id;
        return S_OK;
    }
    STANDIN_SLOT(38)
    STANDIN_SLOT(39)
    STANDIN_SLOT(40)
    STANDIN_SLOT(41)
    STANDIN_SLOT(42)
    STANDIN_SLOT(43)
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                     EventToken* token) override {
        return subscribe(on_new_window, handler, token);
    }
    STANDIN_SLOT(45)
    STANDIN_SLOT(46)
    STANDIN_SLOT(47)
    STANDIN_SLOT(48)
    STANDIN_SLOT(49)
    STANDIN_SLOT(50)
    STANDIN_SLOT(51)
    STANDIN_SLOT(52)
    STANDIN_SLOT(53)
    STANDIN_SLOT(54)
    STANDIN_SLOT(55)
    STANDIN_SLOT(56)
    STANDIN_SLOT(57)
    STANDIN_SLOT(58)
    STANDIN_SLOT(59)
    STANDIN_SLOT(60)

    template <typename Handler>
    HRESULT subscribe(Handler*& slot, Handler* handler, EventToken* token) {
        // Both pointers are needed below: the handler is kept and the token is written.
        if (!handler || !token) return E_INVALIDARG;
        // The slot outlives this call, so it holds a reference of its own.
        handler->AddRef();
        // There is one slot per event: a second subscription takes the place of the first.
        slot = handler;
        token->value = 1;
        return S_OK;
    }

    // Called once, from start(). With no path, or a file that can't be opened, the list stays
    // empty and step() ends at once. Blank lines are dropped, so next_step counts real steps only.
    void load_steps() {
        const std::wstring path = _env(L"VTL_STANDIN_PLAY");
        if (path.empty()) return;
        // The braces matter: with parentheses this line would declare a function named in instead
        // of opening the file.
        std::ifstream in{std::filesystem::path(path)};
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) steps.push_back(line);
    }

    // Used for the page's own navigation and for the script's navigate step, so both pass the same
    // handler. With no handler subscribed nothing is recorded.
    void navigation(const std::string& uri) {
        if (!on_navigation) return;
        NavigationArgs args;
        args.uri = uri;
        on_navigation->Invoke(this, &args);
        // Written after Invoke, as the verdict is known only once the handler has returned.
        _record("navigation " + uri + (args.cancelled ? " cancelled" : " allowed"));
    }

    // Runs the script's steps up to the next wait.
    void step() {
        // Plays steps in a row within one message until a wait isn't met yet, a failure is played
        // or the script ends. A line with an unknown command matches no branch and is skipped.
        while (next_step < steps.size()) {
            // The index moves on before the step runs, so whichever call resumes the script begins
            // at the line after it.
            std::istringstream line(steps[next_step++]);
            std::string command;
            line >> command;
            if (command == "wait") {
                line >> awaited;
                // If enough answers have come already, the loop just goes on. Otherwise awaited
                // stays set, which is the signal PostWebMessageAsJson looks for.
                if (answers < awaited) return;  // PostWebMessageAsJson goes on
                // The wait is over without a pause, so it must not stay armed: the next answer
                // would queue a second step() beside this loop.
                awaited = -1;
            } else if (command == "post") {
                MessageArgs args;
                line >> args.source;
                // Takes the one blank after the source, so that getline keeps the rest of the line
                // as it is, blanks included. From "post about:blank [1, 2]" the source is
                // "about:blank" and the JSON "[1, 2]". The text isn't checked, so a script can
                // send malformed JSON too.
                line.get();
                std::getline(line, args.json);
                if (on_message) on_message->Invoke(this, &args);
            } else if (command == "navigate") {
                std::string uri;
                line >> uri;
                navigation(uri);
            } else if (command == "new_window") {
                NewWindowArgs args;
                line >> args.uri;
                if (on_new_window) on_new_window->Invoke(this, &args);
                _record("new_window " + args.uri + (args.handled ? " handled" : " opened"));
            } else if (command == "fail") {
                FailedArgs args;
                line >> args.kind;
                // Recorded before the handler is called, so this line stands ahead of whatever the
                // handler causes to be recorded.
                _record("fail " + std::to_string(args.kind));
                if (on_failure) on_failure->Invoke(this, &args);
                // The rest of the script goes on in a later message, as a real page would.
                _later([this] { step(); });
                // Leaves the rest to the step queued above. Without the return the loop would play
                // the remaining lines in this same message.
                return;
            }
        }
    }
};

struct Controller final : ICoreWebView2Controller2 {
    STANDIN_UNKNOWN(ICoreWebView2Controller::iid, ICoreWebView2Controller2::iid)
    WebView view;
    HWND parent = nullptr;
    STANDIN_SLOT(3)
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override {
        _record(std::string("visible ") + (value ? "1" : "0"));
        view.visible = value != FALSE;
        if (view.visible) _later([this] { view.start(); });
        return S_OK;
    }
    STANDIN_SLOT(5)
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        _record("bounds " + std::to_string(bounds.right - bounds.left) + " " +
                std::to_string(bounds.bottom - bounds.top));
        return S_OK;
    }
    STANDIN_SLOT(7)
    STANDIN_SLOT(8)
    STANDIN_SLOT(9)
    STANDIN_SLOT(10)
    STANDIN_SLOT(11)
    HRESULT STDMETHODCALLTYPE MoveFocus(int) override { return S_OK; }
    STANDIN_SLOT(13)
    STANDIN_SLOT(14)
    STANDIN_SLOT(15)
    STANDIN_SLOT(16)
    STANDIN_SLOT(17)
    STANDIN_SLOT(18)
    STANDIN_SLOT(19)
    STANDIN_SLOT(20)
    STANDIN_SLOT(21)
    STANDIN_SLOT(22)
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
        _record("parent moved");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        const bool window = ::IsWindow(parent) != FALSE;
        _record(std::string("close parent=") + (window ? "window" : "gone"));
        if (!window) return HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE);
        _end_browser();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
        view.AddRef();
        *out = &view;
        return S_OK;
    }
    STANDIN_SLOT(26)
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color color) override {
        _record("background " + std::to_string(color.a) + " " + std::to_string(color.r) + " " +
                std::to_string(color.g) + " " + std::to_string(color.b));
        return S_OK;
    }
};

// Keeps the one value that matters between two calls: the window sets it here, and the environment
// reads it back when it creates the controller. It starts as FALSE, so a window that never asks
// for private mode is recorded with "private 0".
struct Options final : ICoreWebView2ControllerOptions {
    STANDIN_UNKNOWN(ICoreWebView2ControllerOptions::iid)
    BOOL private_mode = FALSE;
    STANDIN_SLOT(3)
    STANDIN_SLOT(4)
    HRESULT STDMETHODCALLTYPE get_IsInPrivateModeEnabled(BOOL* value) override {
        *value = private_mode;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsInPrivateModeEnabled(BOOL value) override {
        private_mode = value;
        return S_OK;
    }
};

struct Environment final : ICoreWebView2Environment10 {
    STANDIN_UNKNOWN_UNLESS(L"old", ICoreWebView2Environment10::iid, ICoreWebView2Environment::iid)

    HRESULT STDMETHODCALLTYPE
    CreateCoreWebView2Controller(HWND, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler*) override {
        _record("controller without options");
        return E_NOTIMPL;
    }
    STANDIN_SLOT(4)
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* out) override {
        *out = _handed_out("120.0.2210.91");
        return S_OK;
    }
    STANDIN_SLOT(6)
    STANDIN_SLOT(7)
    STANDIN_SLOT(8)
    STANDIN_SLOT(9)
    STANDIN_SLOT(10)
    STANDIN_SLOT(11)
    STANDIN_SLOT(12)
    STANDIN_SLOT(13)
    STANDIN_SLOT(14)
    STANDIN_SLOT(15)
    STANDIN_SLOT(16)
    STANDIN_SLOT(17)
    STANDIN_SLOT(18)
    STANDIN_SLOT(19)
    HRESULT STDMETHODCALLTYPE
    CreateCoreWebView2ControllerOptions(ICoreWebView2ControllerOptions** out) override {
        *out = new Options;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerWithOptions(
        HWND parent, ICoreWebView2ControllerOptions* options,
        ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        BOOL private_mode = FALSE;
        options->get_IsInPrivateModeEnabled(&private_mode);
        _record(std::string("private ") + (private_mode ? "1" : "0"));
        _record(std::string("parent ") + (::IsWindow(parent) ? "window" : "none"));
        handler->AddRef();
        _later([handler, parent] {
            auto* controller = new Controller;
            controller->parent = parent;
            // Unlike the real runtime's, the stand-in's browser starts with the view, not with the
            // environment: a window that never gets a view has no browser to wait for.
            if (!g_profile.empty() && !g_browser.process && _env(L"VTL_STANDIN_BROWSER") == L"1")
                _start_browser();
            handler->Invoke(S_OK, controller);
            handler->Release();
        });
        return S_OK;
    }
    STANDIN_SLOT(22)
};

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool check_running_instance, int runtime_type, PCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    const std::wstring folder = user_data_folder ? user_data_folder : L"";
    _record("create " + narrow(folder) + " check=" + (check_running_instance ? "1" : "0") +
            " type=" + std::to_string(runtime_type) + " options=" + (options ? "1" : "0"));
    if (!handler) return E_INVALIDARG;
    const std::wstring mode = _env(L"VTL_STANDIN_MODE");
    // The runtime keeps its profile in the user-data folder, private mode or not.
    std::error_code ec;
    if (!folder.empty())
        std::filesystem::create_directories(std::filesystem::path(folder) / L"EBWebView", ec);
    g_profile = folder;
    handler->AddRef();
    _later([handler, mode] {
        if (mode == L"refuse")
            handler->Invoke(HRESULT_FROM_WIN32(ERROR_INVALID_STATE), nullptr);
        else
            handler->Invoke(S_OK, new Environment);
        handler->Release();
    });
    return S_OK;
}
