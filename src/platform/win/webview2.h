// The few WebView2 COM interfaces the launcher's window uses, declared by hand: no SDK is part of the
// build. Each interface lists its whole vtable in order; methods the window never calls keep their slot
// under a placeholder name (slot_N, N being the absolute vtable index), since only the slot matters to
// the caller. Every method is HRESULT __stdcall, as the runtime's own header declares them. Used by the
// window's thread only (every callback of the runtime arrives there).
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <unknwn.h>
#include <windows.h>

#include <cstdint>

// IUnknown has no virtual destructor, and COM interfaces must not add one (it would take a slot).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace vtl::platform::win::wv2 {

// The interfaces are abstract and never deleted through a base pointer: COM objects go through Release.
#define VTL_WV2_INTERFACE(name) \
protected:                      \
    ~name() = default;          \
                                \
public:                         \
    name() = default;           \
    name(const name&) = delete; \
    name& operator=(const name&) = delete;

// Pasting n into the name gives each placeholder a new name, and a new virtual name takes the next
// free slot. Reusing a number in a derived interface would override the inherited placeholder
// instead, and every later method would move up by one. IUnknown fills slots 0 to 2, so numbering
// starts at 3. The empty parameter list matches no real signature, so a placeholder must not be
// called.
#define VTL_WV2_SLOT(n) virtual HRESULT STDMETHODCALLTYPE slot_##n() = 0

/// An event subscription, handed back by every add_ method.
struct EventToken {
    // The window passes one token variable to all its add_ calls, so each overwrites the last.
    // That does no harm, since no remove_ method is ever called with it.
    std::int64_t value;
};

/// A colour as the runtime takes it, by value.
struct Color {
    // The field order is part of the binary interface: alpha first, then red, green, blue. A
    // COLORREF keeps red in its lowest byte and has no alpha, so it must be taken apart and not
    // cast: RGB(6, 10, 18) becomes {255, 6, 10, 18}.
    BYTE a;
    BYTE r;
    BYTE g;
    BYTE b;
};

/// ICoreWebView2ProcessFailedEventArgs::get_ProcessFailedKind values the window acts on.
enum ProcessFailedKind : int {
    // The view cannot be used after this one: the window's handler records a failure and posts
    // MSG_DESTROY, and run() throws that failure once its loop has ended.
    BrowserProcessExited = 0,
    // The view outlives its renderer, so the handler navigates to the page again. A kind not
    // listed here matches neither branch and is ignored.
    RenderProcessExited = 1,
    RenderProcessUnresponsive = 2
};

/// COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC.
inline constexpr int MOVE_FOCUS_PROGRAMMATIC = 0;

/// The oldest runtime with private mode (ICoreWebView2ControllerOptions), 1.0.1210.39.
inline constexpr int PRIVATE_MODE_VERSION[4] = {101, 0, 1210, 39};

// The handlers below name these types only through pointers, so incomplete declarations are enough
// and the definitions can follow later.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;

// Implemented on the launcher's side by the Callback template and called by the runtime, unlike
// the interfaces whose objects the runtime supplies. The iid is what Callback::QueryInterface
// compares against, next to IID_IUnknown.
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
    // Deleting the copy constructor suppresses the implicit default one, so the macro declares
    // that again for Callback to construct its base. The protected destructor turns a delete
    // through an interface pointer into a compile error. The macro ends in public:, which leaves
    // the members after it accessible.
    VTL_WV2_INTERFACE(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler)
    static constexpr GUID iid = {
        0x4E8A3389, 0xC9D8, 0x4BD2, {0xB6, 0xB5, 0x12, 0x4F, 0xEE, 0x6C, 0xC1, 0x4D}};
    // The pointer is only lent for the call; storing it in a ComPtr adds the reference that keeps
    // it. The receiver checks both arguments and reports E_POINTER when the result is a success
    // but the pointer is null.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Environment* environment) = 0;  // 3
};

struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
    VTL_WV2_INTERFACE(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler)
    static constexpr GUID iid = {
        0x6C4819F3, 0xC9B7, 0x4260, {0x81, 0x27, 0xC9, 0xF5, 0xBD, 0xE7, 0xF6, 0x8C}};
    // This arrives from a later message, after the creating call has returned. The window's
    // constructor therefore pumps messages until the handler has set either ready or failure.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Controller* controller) = 0;  // 3
};

// Obtained from ICoreWebView2Environment10 and filled in before the controller is created from it.
struct ICoreWebView2ControllerOptions : IUnknown {
    VTL_WV2_INTERFACE(ICoreWebView2ControllerOptions)
    static constexpr GUID iid = {
        0x12AAE616, 0x8CCB, 0x44EC, {0xBC, 0xB3, 0xEB, 0x18, 0x31, 0x88, 0x16, 0x35}};
    VTL_WV2_SLOT(3);                                                                // get_ProfileName
    VTL_WV2_SLOT(4);                                                                // put_ProfileName
    virtual HRESULT STDMETHODCALLTYPE get_IsInPrivateModeEnabled(BOOL* value) = 0;  // 5
    // BOOL is the four-byte Win32 type, not C++ bool. The window treats a failure here as fatal,
    // so it never falls back to a view that is not private.
    virtual HRESULT STDMETHODCALLTYPE put_IsInPrivateModeEnabled(BOOL value) = 0;   // 6
};

struct ICoreWebView2Environment : IUnknown {
    VTL_WV2_INTERFACE(ICoreWebView2Environment)
    static constexpr GUID iid = {
        0xB96D755E, 0x0319, 0x4E92, {0xA2, 0x96, 0x23, 0x43, 0x6F, 0x46, 0xA1, 0xFC}};
    // The window creates its controller with options through ICoreWebView2Environment10 instead.
    // This declaration still has to stay, since it holds slot 3.
    virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;  // 3
    VTL_WV2_SLOT(4);  // CreateWebResourceResponse
    virtual HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) = 0;  // 5
    VTL_WV2_SLOT(6);  // add_NewBrowserVersionAvailable
    VTL_WV2_SLOT(7);  // remove_NewBrowserVersionAvailable
};

/// Environment2 to Environment9 add slots 8 to 19, which the window does not call.
struct ICoreWebView2Environment10 : ICoreWebView2Environment {
    // Single inheritance appends to the base's table, which ends at slot 7, so this one goes on at
    // 8. An older runtime's object has a shorter table: get this interface by QueryInterface with
    // the iid declared here, which hides the inherited one, and never by a cast.
    VTL_WV2_INTERFACE(ICoreWebView2Environment10)
    static constexpr GUID iid = {
        0xEE0EB9DF, 0x6F12, 0x46CE, {0xB5, 0x3F, 0x3F, 0x47, 0xB9, 0xC9, 0x28, 0xE0}};
    // Twelve placeholders, 8 to 19, bring the next method to 20. With one missing, the options
    // call would land in slot 19 and run a different function with the wrong arguments.
    VTL_WV2_SLOT(8);
    VTL_WV2_SLOT(9);
    VTL_WV2_SLOT(10);
    VTL_WV2_SLOT(11);
    VTL_WV2_SLOT(12);
    VTL_WV2_SLOT(13);
    VTL_WV2_SLOT(14);
    VTL_WV2_SLOT(15);
    VTL_WV2_SLOT(16);
    VTL_WV2_SLOT(17);
    VTL_WV2_SLOT(18);
    VTL_WV2_SLOT(19);
    virtual HRESULT STDMETHODCALLTYPE
    CreateCoreWebView2ControllerOptions(ICoreWebView2ControllerOptions** options) = 0;  // 20
    // A success code only means that the request was taken; the outcome comes through the handler.
    // The parent window must already exist, which is why the constructor creates it before
    // starting the environment.
    virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerWithOptions(
        HWND parent, ICoreWebView2ControllerOptions* options,
        ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;  // 21
    VTL_WV2_SLOT(22);  // CreateCoreWebView2CompositionControllerWithOptions
};

// Joins the view to its parent window: size, visibility, focus and shutdown go through here, while
// page content goes through ICoreWebView2.
struct ICoreWebView2Controller : IUnknown {
    VTL_WV2_INTERFACE(ICoreWebView2Controller)
    static constexpr GUID iid = {
        0x4D00C0D1, 0x9434, 0x4EB6, {0x80, 0x78, 0x86, 0x97, 0xA5, 0x60, 0x33, 0x4F}};
    VTL_WV2_SLOT(3);                                                  // get_IsVisible
    virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) = 0;  // 4
    VTL_WV2_SLOT(5);                                                  // get_Bounds
    // The rectangle is passed by value, in the parent's client coordinates. The window hands over
    // its whole client area, so left and top are 0, and calls this again at every WM_SIZE.
    virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;    // 6
    VTL_WV2_SLOT(7);
    VTL_WV2_SLOT(8);
    VTL_WV2_SLOT(9);
    VTL_WV2_SLOT(10);
    VTL_WV2_SLOT(11);
    // Activating the parent window does not by itself put the keyboard focus in the page, so the
    // window calls this on WM_ACTIVATE and once more when run() shows it.
    virtual HRESULT STDMETHODCALLTYPE MoveFocus(int reason) = 0;  // 12
    VTL_WV2_SLOT(13);
    VTL_WV2_SLOT(14);
    VTL_WV2_SLOT(15);
    VTL_WV2_SLOT(16);
    VTL_WV2_SLOT(17);
    VTL_WV2_SLOT(18);
    VTL_WV2_SLOT(19);
    VTL_WV2_SLOT(20);
    VTL_WV2_SLOT(21);
    VTL_WV2_SLOT(22);
    virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;     // 23
    // The browser's process id has to be read from the view before this call, because closing ends
    // the view. The window then drops its references to view, controller and environment.
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;                                 // 24
    // The returned pointer carries a reference that the caller must release; the window receives
    // it straight into a ComPtr.
    virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) = 0;  // 25
};

// Optional for the window: if the query fails, only the background colour is left unset, whereas a
// missing ICoreWebView2Environment10 stops the start.
struct ICoreWebView2Controller2 : ICoreWebView2Controller {
    VTL_WV2_INTERFACE(ICoreWebView2Controller2)
    static constexpr GUID iid = {
        0xC979903E, 0xD4CA, 0x4228, {0x92, 0xEB, 0x47, 0xEE, 0x3F, 0xA9, 0x6E, 0xAB}};
    VTL_WV2_SLOT(26);  // get_DefaultBackgroundColor
    virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color color) = 0;  // 27
};

// Each property takes two slots, the getter on the odd one and the setter on the even one after
// it. Counting properties from 0, setter k sits at 4 + 2k: the zoom control is property 7, so 4 +
// 14 = 18.
struct ICoreWebView2Settings : IUnknown {
    VTL_WV2_INTERFACE(ICoreWebView2Settings)
    static constexpr GUID iid = {
        0xE562E4F0, 0xD7FA, 0x43AC, {0x8D, 0x71, 0xC0, 0x51, 0x50, 0x49, 0x9F, 0x00}};
    VTL_WV2_SLOT(3);
    // Settings take effect with the next navigation, so the window puts them all before it loads
    // its page.
    virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL value) = 0;  // 4
    VTL_WV2_SLOT(5);
    // The page bridge depends on this in both directions: the page's postMessage and the answers
    // sent with PostWebMessageAsJson.
    virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL value) = 0;  // 6
    VTL_WV2_SLOT(7);
    // Follows the debug flag, as do the developer tools, the context menus and the browser's
    // accelerator keys.
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL value) = 0;  // 8
    VTL_WV2_SLOT(9);
    virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) = 0;  // 10
    VTL_WV2_SLOT(11);
    virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) = 0;  // 12
    VTL_WV2_SLOT(13);
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) = 0;  // 14
    VTL_WV2_SLOT(15);
    virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL value) = 0;  // 16
    VTL_WV2_SLOT(17);
    virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL value) = 0;  // 18
    VTL_WV2_SLOT(19);
    virtual HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL value) = 0;  // 20
};

/// Settings2 adds slots 21 and 22 (the user agent).
struct ICoreWebView2Settings3 : ICoreWebView2Settings {
    // The window queries each newer settings interface separately, so a runtime that has this one
    // but not ICoreWebView2Settings5 still gets the setting it supports.
    VTL_WV2_INTERFACE(ICoreWebView2Settings3)
    static constexpr GUID iid = {
        0xFDB5AB74, 0xAF33, 0x4854, {0x84, 0xF0, 0x0A, 0x63, 0x1D, 0xEB, 0x5E, 0xBA}};
    VTL_WV2_SLOT(21);
    VTL_WV2_SLOT(22);
    VTL_WV2_SLOT(23);
    virtual HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL value) = 0;  // 24
};

/// Settings4 adds slots 25 to 28 (password and form autofill).
struct ICoreWebView2Settings5 : ICoreWebView2Settings3 {
    VTL_WV2_INTERFACE(ICoreWebView2Settings5)
    static constexpr GUID iid = {
        0x183E7052, 0x1D03, 0x43A0, {0xAB, 0x99, 0x98, 0xE0, 0x43, 0xB6, 0x6B, 0x39}};
    VTL_WV2_SLOT(25);
    VTL_WV2_SLOT(26);
    VTL_WV2_SLOT(27);
    VTL_WV2_SLOT(28);
    VTL_WV2_SLOT(29);
    // Pinch zoom is a separate switch from put_IsZoomControlEnabled, so the window turns off both.
    virtual HRESULT STDMETHODCALLTYPE put_IsPinchZoomEnabled(BOOL value) = 0;  // 30
};

/// Settings6 to Settings8 add slots 31 to 36 (swipe navigation, the PDF toolbar, reputation checks).
/// Settings9 (runtime 1.0.2420.47) lets the page mark regions that act as the window's title bar
/// (CSS `app-region: drag`); its IID and slots were checked against Microsoft's reference page and
/// several independent bindings generated from the runtime's metadata.
struct ICoreWebView2Settings9 : ICoreWebView2Settings5 {
    VTL_WV2_INTERFACE(ICoreWebView2Settings9)
    static constexpr GUID iid = {
        0x0528A73B, 0xE92D, 0x49F4, {0x92, 0x7A, 0xE5, 0x47, 0xDD, 0xDA, 0xA3, 0x7D}};
    VTL_WV2_SLOT(31);
    VTL_WV2_SLOT(32);
    VTL_WV2_SLOT(33);
    VTL_WV2_SLOT(34);
    VTL_WV2_SLOT(35);
    VTL_WV2_SLOT(36);
    virtual HRESULT STDMETHODCALLTYPE get_IsNonClientRegionSupportEnabled(BOOL* value) = 0;  // 37
    // The result sets Shared::drag_regions. On success, _press_frame ignores the page's move
    // requests because the runtime moves the window; on failure, or without this interface, those
    // requests do the moving. Resize requests go through either way.
    virtual HRESULT STDMETHODCALLTYPE put_IsNonClientRegionSupportEnabled(BOOL value) = 0;   // 38
};

struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
    VTL_WV2_INTERFACE(ICoreWebView2WebMessageReceivedEventArgs)
    static constexpr GUID iid = {
        0x0F99A40C, 0xE962, 0x4207, {0x9E, 0x92, 0xE3, 0xD5, 0x42, 0xEF, 0xF8, 0x49}};
    // The runtime allocates the string and the caller frees it with CoTaskMemFree, as _take does.
    // The same holds for the other LPWSTR results in these interfaces.
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;              // 3
    // Works for whatever value the page posts. The bridge posts objects, for which
    // TryGetWebMessageAsString would fail.
    virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) = 0;      // 4
    virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) = 0;  // 5
};

struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
    VTL_WV2_INTERFACE(ICoreWebView2WebMessageReceivedEventHandler)
    static constexpr GUID iid = {
        0x57213F19, 0x00E6, 0x49FA, {0x8E, 0x07, 0x89, 0x8E, 0xA0, 0x1E, 0xCB, 0xD2}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2WebMessageReceivedEventArgs* args) = 0;  // 3
};

// The navigation-starting pair is not in the table the rest comes from; its IIDs and order were checked
// against the runtime's published IDL as reproduced by several independent bindings.
struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
    VTL_WV2_INTERFACE(ICoreWebView2NavigationStartingEventArgs)
    static constexpr GUID iid = {
        0x5B495469, 0xE119, 0x438A, {0x9B, 0x18, 0x76, 0x04, 0xF2, 0x5F, 0x2E, 0x49}};
    // The window does not read the address; its expecting_page flag alone decides whether a
    // navigation may go on.
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;     // 3
    VTL_WV2_SLOT(4);                                                // get_IsUserInitiated
    VTL_WV2_SLOT(5);                                                // get_IsRedirected
    VTL_WV2_SLOT(6);                                                // get_RequestHeaders
    VTL_WV2_SLOT(7);                                                // get_Cancel
    // Has to be set before the handler returns, since the navigation proceeds on the value found
    // then.
    virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;  // 8
    VTL_WV2_SLOT(9);                                                // get_NavigationId
};

struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
    VTL_WV2_INTERFACE(ICoreWebView2NavigationStartingEventHandler)
    static constexpr GUID iid = {
        0x9ADBE429, 0xF36D, 0x432B, {0x9D, 0xDC, 0xF8, 0x88, 0x1F, 0xBD, 0x76, 0xE3}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2NavigationStartingEventArgs* args) = 0;  // 3
};

struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
    VTL_WV2_INTERFACE(ICoreWebView2NewWindowRequestedEventArgs)
    static constexpr GUID iid = {
        0x34ACB11C, 0xFC37, 0x4418, {0x91, 0x32, 0xF9, 0xC2, 0x1D, 0x1E, 0xAF, 0xB9}};
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;       // 3
    VTL_WV2_SLOT(4);                                                  // put_NewWindow
    VTL_WV2_SLOT(5);                                                  // get_NewWindow
    // TRUE with no new window supplied means that the request ends there and the runtime opens no
    // window of its own.
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;  // 6
    VTL_WV2_SLOT(7);
    VTL_WV2_SLOT(8);
    VTL_WV2_SLOT(9);
    VTL_WV2_SLOT(10);
};

struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
    VTL_WV2_INTERFACE(ICoreWebView2NewWindowRequestedEventHandler)
    static constexpr GUID iid = {
        0xD4C185FE, 0xC81C, 0x4989, {0x97, 0xAF, 0x2D, 0x3F, 0xA7, 0xAB, 0x56, 0x51}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2NewWindowRequestedEventArgs* args) = 0;  // 3
};

struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
    VTL_WV2_INTERFACE(ICoreWebView2ProcessFailedEventArgs)
    static constexpr GUID iid = {
        0x8155A9A4, 0x1474, 0x4A86, {0x8C, 0xAE, 0x15, 0x1B, 0x0F, 0xA6, 0xB8, 0xCA}};
    // The kind is received as a plain int, so a value outside ProcessFailedKind can arrive and be
    // compared without trouble.
    virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(int* kind) = 0;  // 3
};

struct ICoreWebView2ProcessFailedEventHandler : IUnknown {
    VTL_WV2_INTERFACE(ICoreWebView2ProcessFailedEventHandler)
    static constexpr GUID iid = {
        0x79E0AEA4, 0x990B, 0x42D9, {0xAA, 0x1D, 0x0F, 0xCC, 0x2E, 0x5B, 0xC7, 0xF1}};
    // Slot 3, as in the other handlers, since it directly follows the three methods of IUnknown.
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2ProcessFailedEventArgs* args) = 0;
};

struct ICoreWebView2 : IUnknown {
    VTL_WV2_INTERFACE(ICoreWebView2)
    static constexpr GUID iid = {
        0x76ECEACB, 0x0462, 0x4D94, {0xAC, 0x83, 0x42, 0x3A, 0x67, 0x93, 0x77, 0x5E}};
    virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;  // 3
    VTL_WV2_SLOT(4);                                                                       // get_Source
    VTL_WV2_SLOT(5);                                                                       // Navigate
    // This raises NavigationStarting like any other navigation. Set expecting_page before each
    // call, or the window's own handler cancels the page.
    virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) = 0;                  // 6
    virtual HRESULT STDMETHODCALLTYPE
    add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                           EventToken* token) = 0;  // 7
    // Seventeen placeholders, 8 to 24, lead up to add_ProcessFailed at 25.
    VTL_WV2_SLOT(8);
    VTL_WV2_SLOT(9);
    VTL_WV2_SLOT(10);
    VTL_WV2_SLOT(11);
    VTL_WV2_SLOT(12);
    VTL_WV2_SLOT(13);
    VTL_WV2_SLOT(14);
    VTL_WV2_SLOT(15);  // add_NavigationCompleted
    VTL_WV2_SLOT(16);
    VTL_WV2_SLOT(17);
    VTL_WV2_SLOT(18);
    VTL_WV2_SLOT(19);
    VTL_WV2_SLOT(20);
    VTL_WV2_SLOT(21);
    VTL_WV2_SLOT(22);
    VTL_WV2_SLOT(23);
    VTL_WV2_SLOT(24);
    virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                        EventToken* token) = 0;  // 25
    VTL_WV2_SLOT(26);
    // The script runs in each new document before the page's own scripts, so it must be registered
    // ahead of the first navigation; the page is then never without its bridge. The window passes
    // null as the handler because it does not need the script's id.
    virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(LPCWSTR script,
                                                                          IUnknown* handler) = 0;  // 27
    VTL_WV2_SLOT(28);
    VTL_WV2_SLOT(29);  // ExecuteScript
    VTL_WV2_SLOT(30);
    VTL_WV2_SLOT(31);
    // Takes JSON text, which the page receives already parsed as event.data. Other threads must
    // not call it: they queue their answer and post MSG_ANSWERS.
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) = 0;  // 32
    VTL_WV2_SLOT(33);
    virtual HRESULT STDMETHODCALLTYPE
    add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                           EventToken* token) = 0;  // 34
    VTL_WV2_SLOT(35);
    VTL_WV2_SLOT(36);
    // The window opens a handle to this process before closing the view, then waits on it so that
    // the user-data folder is removed only after the browser has ended or the wait has run out.
    virtual HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* id) = 0;  // 37
    VTL_WV2_SLOT(38);
    VTL_WV2_SLOT(39);
    VTL_WV2_SLOT(40);
    VTL_WV2_SLOT(41);
    VTL_WV2_SLOT(42);
    VTL_WV2_SLOT(43);
    virtual HRESULT STDMETHODCALLTYPE
    add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                           EventToken* token) = 0;  // 44
    // No method after slot 44 is called, so the placeholders from here on do not affect the
    // position of one that is.
    VTL_WV2_SLOT(45);
    VTL_WV2_SLOT(46);
    VTL_WV2_SLOT(47);
    VTL_WV2_SLOT(48);
    VTL_WV2_SLOT(49);
    VTL_WV2_SLOT(50);
    VTL_WV2_SLOT(51);  // OpenDevToolsWindow
    VTL_WV2_SLOT(52);
    VTL_WV2_SLOT(53);
    VTL_WV2_SLOT(54);
    VTL_WV2_SLOT(55);
    VTL_WV2_SLOT(56);
    VTL_WV2_SLOT(57);
    VTL_WV2_SLOT(58);
    VTL_WV2_SLOT(59);
    VTL_WV2_SLOT(60);
};

/// The runtime's creation export, CreateWebViewEnvironmentWithOptionsInternal: runtime_type 0 is the
/// evergreen runtime; options may be null.
using CreateEnvironmentFunction = HRESULT(STDMETHODCALLTYPE*)(
    bool check_running_instance, int runtime_type, PCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// A narrow string, because GetProcAddress takes export names that way, and the match is
// case-sensitive. If the library lacks the export, the window's constructor throws ToolkitMissing.
inline constexpr const char* CREATE_ENVIRONMENT_EXPORT = "CreateWebViewEnvironmentWithOptionsInternal";

#undef VTL_WV2_SLOT
#undef VTL_WV2_INTERFACE

}  // namespace vtl::platform::win::wv2

#pragma GCC diagnostic pop
