// The launcher's window: one frameless web view showing an HTML string, whose script reaches the native
// side through `window.vantorel.call(op, args)` (a promise) and `window.vantorel.drag()`. Also the
// message boxes of the command-line modes.
//
// Threads: the thread that constructs a WebWindow runs its loop (run()). Calls from the page are served
// on threads of their own, several at once; their answers reach the page on the loop's thread.
// minimize(), present(), attention(), destroy() and choose_folder() may be called from any other thread,
// also after the window is gone (they then throw, except attention(), which then does nothing).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/json.h"

namespace vtl::platform {

/// True when this build has a window toolkit (Linux: WebKitGTK; Windows: WebView2, which the
/// constructor looks for). A build without one cannot open the launcher's window.
bool has_window_toolkit() noexcept;

struct WindowSettings {
    std::string title;
    std::string html;  // shown as it is: no address, no base folder
    int width = 1040;
    int height = 660;
    int min_width = 940;
    int min_height = 600;
    std::string background = "#060a12";  // shown before the page paints
    bool debug = false;                  // developer tools and the context menu
    std::filesystem::path icon;          // empty or missing: icon_image, else the toolkit's own icon
    std::string icon_image;              // the bytes of a PNG image (Linux); Windows shows the program's own
    // Where the toolkit may keep its working files while the window is open (Windows: the web view's
    // user-data folder, in a subfolder removed once the browser has ended). Empty: the temporary folder.
    std::filesystem::path data_folder;
};

/// The outcome of one call from the page: a value, or the text of a failed call.
struct CallReply {
    bool ok = true;
    vtl::Value value;
    std::string error;
};

/// Serves one call from the page. Runs on a thread of its own; must not throw.
using CallHandler = std::function<CallReply(std::string_view op, const vtl::Array& args)>;

class WebWindow {
public:
    /// Creates the window (not yet shown). Throws std::runtime_error when there is no display, and
    /// ToolkitMissing when the toolkit cannot run it (its text then says how to install the WebView2
    /// runtime).
    WebWindow(const WindowSettings& settings, CallHandler on_call);
    WebWindow(const WebWindow&) = delete;
    WebWindow& operator=(const WebWindow&) = delete;
    ~WebWindow();

    /// Shows the window and runs its loop on the calling thread until the window is closed or destroyed.
    /// Throws std::runtime_error when the toolkit itself ended while the window was open.
    void run();
    /// Minimises the window. Throws std::runtime_error when the window is gone.
    void minimize();
    /// Brings the window to the front (restored when minimised) and gives it the focus. Throws
    /// std::runtime_error when the window is gone.
    void present();
    /// Tells the player that long work has ended, when the window is not the one in front: Windows
    /// flashes its taskbar button until the window is brought forward; Linux shows `text` as a desktop
    /// notification (platform/notify.h), nothing without a session bus. Nothing when the window is in
    /// front or gone. Never throws.
    void attention(std::string_view text) noexcept;
    /// Closes the window, which ends run(). Throws std::runtime_error when the window is gone.
    void destroy();
    /// Asks the player for a folder without stopping the loop; the folders chosen, empty when the player
    /// cancelled. Never call it on the loop's thread. Throws std::runtime_error when the window is gone.
    std::vector<std::string> choose_folder();

    struct Shared;  // what the window shares with call threads; defined with the toolkit

private:
    std::shared_ptr<Shared> m_shared;
};

/// The window toolkit cannot run the window (Windows: the WebView2 runtime is missing, too old or fails
/// to start). what() says so and how to get it; download() is the address of the runtime's download
/// page, which the player can be offered to open.
class ToolkitMissing : public std::runtime_error {
public:
    ToolkitMissing(const std::string& text, std::string download)
        : std::runtime_error(text), m_download(std::move(download)) {}
    const std::string& download() const noexcept { return m_download; }

private:
    std::string m_download;
};

/// There is no display to put the window on (Linux: started outside a desktop session).
class NoDisplay final : public Error {
public:
    NoDisplay()
        : Error(
              "There is no display to show the launcher's window on. Start Vantorel from your desktop "
              "session.") {}
    std::string_view kind() const noexcept override { return "NoDisplay"; }
};

/// Message box kinds, with the values of the Windows flags they stand for.
enum class BoxKind : unsigned { YesNoWarning = 52, Information = 64, Error = 16, YesNoError = 20 };
/// The answer Yes to a YesNoWarning box; an OK is 1.
inline constexpr int BOX_YES = 6;

/// Shows a message box with no owner window and waits for the answer. Absent when no box can be shown
/// (no display, no toolkit).
std::optional<int> message_box(std::string_view text, std::string_view title, BoxKind kind) noexcept;

}  // namespace vtl::platform
