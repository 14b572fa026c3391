// The hand-declared WebView2 interfaces against the runtime's published ABI: every method the window
// calls sits in the vtable slot, and every interface carries the IID, that Microsoft's header gives
// (collected with their sources in the project's WebView2 notes). The window's own tests use a stand-in
// built from the same declarations, so only this test can catch a slot counted wrong.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win/webview2.h"

namespace vtl {
namespace {

using namespace platform::win::wv2;

// A pointer to a virtual member function holds, in GCC's (Itanium) ABI as MinGW uses it, one plus the
// byte offset of its vtable entry.
template <typename Method>
std::size_t _slot(Method method) {
    // In this ABI a member function pointer is two words: the function part, then an adjustment to
    // `this`. A compiler that lays it out in another size stops here at build time, before the
    // arithmetic below can produce a meaningless slot.
    static_assert(sizeof(Method) == 2 * sizeof(std::uintptr_t));
    // Only the first word is read. The second is copied because the whole pointer is, and takes no
    // part in the result.
    std::uintptr_t words[2];
    // The language has no cast from a member pointer to an integer, so its bytes are copied out
    // instead.
    std::memcpy(words, &method, sizeof words);
    // With 8-byte pointers, the entry at slot 3 lies at byte offset 24 and is held as 25, and (25
    // - 1) / 8 gives 3 again. This holds only for virtual methods: for any other the first word is
    // the function's address, and the result means nothing.
    return (words[0] - 1) / sizeof(void*);
}

// Writes a GUID in the same form as the literals in the IID table: upper-case hex in groups of 8,
// 4, 4, 4 and 12 digits, without braces. The comparison there is plain string equality, so a
// change of case or punctuation here would fail every row.
std::string _text(const GUID& id) {
    // 32 hex digits, 4 hyphens and the terminating zero need 37 characters, so 40 is enough.
    char out[40];
    // The zero padding matters: the second group of Environment's IID is 0319, which an unpadded
    // format would print as 319. Data4 is a byte array, printed in index order: its first two
    // bytes form the fourth group and the other six the last. The cast makes Data1 match %lX.
    std::snprintf(out, sizeof out, "%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  static_cast<unsigned long>(id.Data1), id.Data2, id.Data3, id.Data4[0], id.Data4[1],
                  id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
    return out;
}

// Slots count from 0, and IUnknown's QueryInterface, AddRef and Release take 0 to 2, so an
// interface's first method of its own is at 3 when it derives straight from IUnknown. The slot
// follows from the order of declaration alone: one method left out or added moves all those
// declared after it, and a call would then reach a different function of the runtime without any
// compile error.
TEST(WebView2Abi, EveryMethodTheWindowCallsSitsInItsPublishedSlot) {
    struct Case {
        const char* method;
        std::size_t slot;
        // Has to come from the published header. A number copied from our own declarations would
        // compare them with themselves.
        std::size_t published;
    };
    // Nothing derives this list from the window's code, so a method it newly calls needs a row
    // added here. A derived interface goes on counting where its base ends: Controller has
    // get_CoreWebView2 at 25, and Controller2's put_DefaultBackgroundColor comes at 27.
    const Case cases[] = {
        {"Environment::CreateCoreWebView2Controller",
         _slot(&ICoreWebView2Environment::CreateCoreWebView2Controller), 3},
        {"Environment::get_BrowserVersionString", _slot(&ICoreWebView2Environment::get_BrowserVersionString),
         5},
        {"Environment10::CreateCoreWebView2ControllerOptions",
         _slot(&ICoreWebView2Environment10::CreateCoreWebView2ControllerOptions), 20},
        {"Environment10::CreateCoreWebView2ControllerWithOptions",
         _slot(&ICoreWebView2Environment10::CreateCoreWebView2ControllerWithOptions), 21},
        {"ControllerOptions::get_IsInPrivateModeEnabled",
         _slot(&ICoreWebView2ControllerOptions::get_IsInPrivateModeEnabled), 5},
        {"ControllerOptions::put_IsInPrivateModeEnabled",
         _slot(&ICoreWebView2ControllerOptions::put_IsInPrivateModeEnabled), 6},
        {"Controller::put_IsVisible", _slot(&ICoreWebView2Controller::put_IsVisible), 4},
        {"Controller::put_Bounds", _slot(&ICoreWebView2Controller::put_Bounds), 6},
        {"Controller::MoveFocus", _slot(&ICoreWebView2Controller::MoveFocus), 12},
        {"Controller::NotifyParentWindowPositionChanged",
         _slot(&ICoreWebView2Controller::NotifyParentWindowPositionChanged), 23},
        {"Controller::Close", _slot(&ICoreWebView2Controller::Close), 24},
        {"Controller::get_CoreWebView2", _slot(&ICoreWebView2Controller::get_CoreWebView2), 25},
        {"Controller2::put_DefaultBackgroundColor",
         _slot(&ICoreWebView2Controller2::put_DefaultBackgroundColor), 27},
        {"CoreWebView2::get_Settings", _slot(&ICoreWebView2::get_Settings), 3},
        {"CoreWebView2::NavigateToString", _slot(&ICoreWebView2::NavigateToString), 6},
        {"CoreWebView2::add_NavigationStarting", _slot(&ICoreWebView2::add_NavigationStarting), 7},
        {"CoreWebView2::add_ProcessFailed", _slot(&ICoreWebView2::add_ProcessFailed), 25},
        {"CoreWebView2::AddScriptToExecuteOnDocumentCreated",
         _slot(&ICoreWebView2::AddScriptToExecuteOnDocumentCreated), 27},
        {"CoreWebView2::PostWebMessageAsJson", _slot(&ICoreWebView2::PostWebMessageAsJson), 32},
        {"CoreWebView2::add_WebMessageReceived", _slot(&ICoreWebView2::add_WebMessageReceived), 34},
        {"CoreWebView2::get_BrowserProcessId", _slot(&ICoreWebView2::get_BrowserProcessId), 37},
        {"CoreWebView2::add_NewWindowRequested", _slot(&ICoreWebView2::add_NewWindowRequested), 44},
        {"Settings::put_IsScriptEnabled", _slot(&ICoreWebView2Settings::put_IsScriptEnabled), 4},
        {"Settings::put_IsWebMessageEnabled", _slot(&ICoreWebView2Settings::put_IsWebMessageEnabled), 6},
        {"Settings::put_AreDefaultScriptDialogsEnabled",
         _slot(&ICoreWebView2Settings::put_AreDefaultScriptDialogsEnabled), 8},
        {"Settings::put_IsStatusBarEnabled", _slot(&ICoreWebView2Settings::put_IsStatusBarEnabled), 10},
        {"Settings::put_AreDevToolsEnabled", _slot(&ICoreWebView2Settings::put_AreDevToolsEnabled), 12},
        {"Settings::put_AreDefaultContextMenusEnabled",
         _slot(&ICoreWebView2Settings::put_AreDefaultContextMenusEnabled), 14},
        {"Settings::put_AreHostObjectsAllowed", _slot(&ICoreWebView2Settings::put_AreHostObjectsAllowed), 16},
        {"Settings::put_IsZoomControlEnabled", _slot(&ICoreWebView2Settings::put_IsZoomControlEnabled), 18},
        {"Settings::put_IsBuiltInErrorPageEnabled",
         _slot(&ICoreWebView2Settings::put_IsBuiltInErrorPageEnabled), 20},
        {"Settings3::put_AreBrowserAcceleratorKeysEnabled",
         _slot(&ICoreWebView2Settings3::put_AreBrowserAcceleratorKeysEnabled), 24},
        {"Settings5::put_IsPinchZoomEnabled", _slot(&ICoreWebView2Settings5::put_IsPinchZoomEnabled), 30},
        {"Settings9::get_IsNonClientRegionSupportEnabled",
         _slot(&ICoreWebView2Settings9::get_IsNonClientRegionSupportEnabled), 37},
        {"Settings9::put_IsNonClientRegionSupportEnabled",
         _slot(&ICoreWebView2Settings9::put_IsNonClientRegionSupportEnabled), 38},
        {"WebMessageReceivedEventArgs::get_Source",
         _slot(&ICoreWebView2WebMessageReceivedEventArgs::get_Source), 3},
        {"WebMessageReceivedEventArgs::get_WebMessageAsJson",
         _slot(&ICoreWebView2WebMessageReceivedEventArgs::get_WebMessageAsJson), 4},
        {"NavigationStartingEventArgs::get_Uri", _slot(&ICoreWebView2NavigationStartingEventArgs::get_Uri),
         3},
        {"NavigationStartingEventArgs::put_Cancel",
         _slot(&ICoreWebView2NavigationStartingEventArgs::put_Cancel), 8},
        {"NewWindowRequestedEventArgs::put_Handled",
         _slot(&ICoreWebView2NewWindowRequestedEventArgs::put_Handled), 6},
        {"ProcessFailedEventArgs::get_ProcessFailedKind",
         _slot(&ICoreWebView2ProcessFailedEventArgs::get_ProcessFailedKind), 3},
        {"EnvironmentCompletedHandler::Invoke",
         _slot(&ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::Invoke), 3},
        {"ControllerCompletedHandler::Invoke",
         _slot(&ICoreWebView2CreateCoreWebView2ControllerCompletedHandler::Invoke), 3},
        {"WebMessageReceivedEventHandler::Invoke",
         _slot(&ICoreWebView2WebMessageReceivedEventHandler::Invoke), 3},
        {"NavigationStartingEventHandler::Invoke",
         _slot(&ICoreWebView2NavigationStartingEventHandler::Invoke), 3},
        {"NewWindowRequestedEventHandler::Invoke",
         _slot(&ICoreWebView2NewWindowRequestedEventHandler::Invoke), 3},
        {"ProcessFailedEventHandler::Invoke", _slot(&ICoreWebView2ProcessFailedEventHandler::Invoke), 3},
    };
    // EXPECT rather than ASSERT lets the loop go on after a mismatch. A run of rows of one
    // interface that are all off by one then points to a single wrong declaration ahead of the
    // first of them.
    for (const Case& c : cases) EXPECT_EQ(c.slot, c.published) << c.method;
}

// QueryInterface picks an interface by its IID, so a wrong digit makes the request fail with
// E_NOINTERFACE even where all the slots are right. The slot test cannot notice that.
TEST(WebView2Abi, EveryInterfaceCarriesItsPublishedIid) {
    struct Case {
        const char* name;
        GUID iid;
        const char* published;
    };
    // A derived interface has an IID of its own, separate from its base's, hence the separate rows
    // for Settings, Settings3, Settings5 and Settings9.
    const Case cases[] = {
        {"EnvironmentCompletedHandler", ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::iid,
         "4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D"},
        {"Environment", ICoreWebView2Environment::iid, "B96D755E-0319-4E92-A296-23436F46A1FC"},
        {"Environment10", ICoreWebView2Environment10::iid, "EE0EB9DF-6F12-46CE-B53F-3F47B9C928E0"},
        {"ControllerOptions", ICoreWebView2ControllerOptions::iid, "12AAE616-8CCB-44EC-BCB3-EB1831881635"},
        {"ControllerCompletedHandler", ICoreWebView2CreateCoreWebView2ControllerCompletedHandler::iid,
         "6C4819F3-C9B7-4260-8127-C9F5BDE7F68C"},
        {"Controller", ICoreWebView2Controller::iid, "4D00C0D1-9434-4EB6-8078-8697A560334F"},
        {"Controller2", ICoreWebView2Controller2::iid, "C979903E-D4CA-4228-92EB-47EE3FA96EAB"},
        {"CoreWebView2", ICoreWebView2::iid, "76ECEACB-0462-4D94-AC83-423A6793775E"},
        {"Settings", ICoreWebView2Settings::iid, "E562E4F0-D7FA-43AC-8D71-C05150499F00"},
        {"Settings3", ICoreWebView2Settings3::iid, "FDB5AB74-AF33-4854-84F0-0A631DEB5EBA"},
        {"Settings5", ICoreWebView2Settings5::iid, "183E7052-1D03-43A0-AB99-98E043B66B39"},
        {"Settings9", ICoreWebView2Settings9::iid, "0528A73B-E92D-49F4-927A-E547DDDAA37D"},
        {"WebMessageReceivedEventHandler", ICoreWebView2WebMessageReceivedEventHandler::iid,
         "57213F19-00E6-49FA-8E07-898EA01ECBD2"},
        {"WebMessageReceivedEventArgs", ICoreWebView2WebMessageReceivedEventArgs::iid,
         "0F99A40C-E962-4207-9E92-E3D542EFF849"},
        {"NavigationStartingEventHandler", ICoreWebView2NavigationStartingEventHandler::iid,
         "9ADBE429-F36D-432B-9DDC-F8881FBD76E3"},
        {"NavigationStartingEventArgs", ICoreWebView2NavigationStartingEventArgs::iid,
         "5B495469-E119-438A-9B18-7604F25F2E49"},
        {"NewWindowRequestedEventHandler", ICoreWebView2NewWindowRequestedEventHandler::iid,
         "D4C185FE-C81C-4989-97AF-2D3FA7AB5651"},
        {"NewWindowRequestedEventArgs", ICoreWebView2NewWindowRequestedEventArgs::iid,
         "34ACB11C-FC37-4418-9132-F9C21D1EAFB9"},
        {"ProcessFailedEventHandler", ICoreWebView2ProcessFailedEventHandler::iid,
         "79E0AEA4-990B-42D9-AA1D-0FCC2E5BC7F1"},
        {"ProcessFailedEventArgs", ICoreWebView2ProcessFailedEventArgs::iid,
         "8155A9A4-1474-4A86-8CAE-151B0FA6B8CA"},
    };
    // The left side is a std::string, so the characters are compared and not two pointers, and a
    // failure prints both IIDs in readable form.
    for (const Case& c : cases) EXPECT_EQ(_text(c.iid), c.published) << c.name;
}

// In the Windows x64 calling convention a structure of 1, 2, 4 or 8 bytes travels in a register,
// and one of another size as the address of a copy. Only sizes are checked here: swapped fields of
// the same width would still pass.
TEST(WebView2Abi, ColoursAndRectanglesHaveTheRuntimesLayout) {
    // Both pass by value: their size decides how they travel.
    EXPECT_EQ(sizeof(Color), 4u);
    // Four 32-bit LONGs, 4 * 4 = 16 bytes, so put_Bounds receives an address where
    // put_DefaultBackgroundColor receives the colour itself.
    EXPECT_EQ(sizeof(RECT), 16u);
    // The token goes by pointer to the add_ methods, which write into the caller's variable. Were
    // our type smaller than the runtime's, that write would run past its end.
    EXPECT_EQ(sizeof(EventToken), 8u);
}

}  // namespace
}  // namespace vtl
