// The window on Linux: GTK 3 and WebKitGTK (API 4.1). Every GTK call runs on the loop's thread; other
// threads reach it through g_idle_add with a heap-allocated task that owns what it needs.
#include "platform/window.h"

#include <gtk/gtk.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/notify.h"
#include "platform/window_bridge.h"

namespace vtl::platform {

namespace fs = std::filesystem;

namespace {

// The page posts each message as JSON text to one script message handler; answers come back as a
// call of __vantorel_answer with the answer object.
constexpr PageTransport TRANSPORT{
    "window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vantorel\n"
    "      ? function (message) { "
    "window.webkit.messageHandlers.vantorel.postMessage(JSON.stringify(message)); }\n"
    "      : null",
    "Object.defineProperty(window, '__vantorel_answer', {value: receive});\n"};

// Text cannot be selected except where it is typed.
constexpr const char* NO_SELECTION_STYLE =
    "*:not(input):not(textarea) { -webkit-user-select: none; user-select: none; }";

// Settles the environment before GTK starts: what a bare container (no session bus, no settings
// daemon, no accessibility bus, no XDG folders) would otherwise make slow, noisy or broken.
void _prepare_environment() {
    // A last argument of 0 to setenv keeps a value the user has already set. The two calls that
    // pass 1 are reached only after the variable was found missing or empty, because with 0 an
    // empty value would stay in place.
    static std::once_flag once;
    std::call_once(once, [] {
        ::setenv("GSETTINGS_BACKEND", "memory", 0);
        ::setenv("NO_AT_BRIDGE", "1", 0);
        // Compositing costs about 75 MB and buys nothing for one page.
        ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
        // Nothing here draws with OpenGL, yet GDK would load it to choose visuals and WebKit to hand
        // frames over as DMA buffers: about a tenth of a second of the start, before the first paint.
        ::setenv("GDK_GL", "disable", 0);
        ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
        const char* display = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        // X11 is forced only when it is the sole display on offer: DISPLAY=":0" with no
        // WAYLAND_DISPLAY gives "x11", while with both set GDK makes its own choice.
        if (display && *display && !(wayland && *wayland)) ::setenv("GDK_BACKEND", "x11", 0);
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!runtime || !*runtime) {
            // A private runtime folder, as a session would provide one.
            std::string dir =
                (fs::temp_directory_path() / ("vantorel-runtime-" + std::to_string(::getuid()))).string();
            ::mkdir(dir.c_str(), 0700);
            ::chmod(dir.c_str(), 0700);
            ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        }
        // Without a session bus, GIO would try to start one (dbus-launch, searched along PATH) in
        // each of the three processes before the page can paint. Naming the bus's usual socket, which
        // is absent, makes each attempt fail at once.
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (!bus || !*bus) {
            // This reads XDG_RUNTIME_DIR after the block above has filled it in, so the order of
            // the two matters. With /run/user/1000 the address becomes
            // "unix:path=/run/user/1000/bus". When something does exist at that path, the variable
            // is left alone.
            const std::string socket = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/bus";
            struct stat info {};
            if (::stat(socket.c_str(), &info) != 0)
                ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket).c_str(), 1);
        }
        if (const char* home = std::getenv("HOME"); home && *home) {
            const std::string base = home;
            ::setenv("XDG_CACHE_HOME", (base + "/.cache").c_str(), 0);
            ::setenv("XDG_CONFIG_HOME", (base + "/.config").c_str(), 0);
            ::setenv("XDG_DATA_HOME", (base + "/.local/share").c_str(), 0);
        }
    });
}

// Every use of GTK here passes through this first. The environment has to be settled before
// gtk_init_check, which reads it, and that call reports a missing display by returning false
// instead of ending the process. The result is remembered, so a failed start is not tried again
// later.
bool _gtk_ready() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        _prepare_environment();
        ready = gtk_init_check(nullptr, nullptr);
    });
    return ready;
}

}  // namespace

/// Shared by the window object, the loop's callbacks and the call threads. The GTK pointers are touched
/// on the loop's thread only; `alive` and `page` may be read anywhere.
struct WebWindow::Shared {
    std::shared_ptr<const PageHost> page;
    bool debug = false;
    // Becomes true at the end of the constructor and false either in destroy(), before the window
    // has gone, or in the window's "destroy" handler. It only answers callers early; the loop's
    // tasks rely on the pointers below.
    std::atomic<bool> alive{false};
    // This and `view` turn null when the window is destroyed. A task queued earlier may run after
    // that, so each one tests the pointer it needs first.
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    // The last button press in the page, for a move or resize the page asks for right after it.
    bool pressed = false;
    // The press is kept because the page's request arrives later as a script message, with no GTK
    // event attached, while GTK needs the button, the position on the screen and the time to start
    // a move or resize.
    guint press_button = 0;
    gint press_x = 0;
    gint press_y = 0;
    guint32 press_time = 0;
};

namespace {

using Shared = WebWindow::Shared;

// Runs `task` on the loop's thread.
void _on_loop(std::function<void()> task) {
    // The copy on the heap outlives this call and is deleted by the source's destroy notifier once
    // the task has run. The task is called from GLib's C code, so it must not let an exception
    // out.
    auto* owned = new std::function<void()>(std::move(task));
    // G_PRIORITY_DEFAULT puts the task level with ordinary events; the usual idle priority would
    // make it wait until the loop had nothing else to do.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Gives a caller on any thread an immediate error. The window may still close between this check
// and the queued task, so passing it does not replace the null checks inside the tasks.
void _require_alive(const Shared& shared) {
    if (!shared.alive.load()) throw std::runtime_error("The launcher window has been closed.");
}

// Gives the message as UTF-8, or an empty string when the page posted something other than a
// string. The JSCValue belongs to `result` and is not released here; the text from
// jsc_value_to_string is ours and is freed after copying.
std::string _message_text(WebKitJavascriptResult* result) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return {};
    gchar* text = jsc_value_to_string(value);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

void _on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    const auto& shared = *static_cast<std::shared_ptr<Shared>*>(data);
    serve_page_message(shared->page, _message_text(result));
}

// A move the page asks for starts from its last press, as the window manager's own would.
void _move(Shared& shared) {
    if (!shared.window || !shared.pressed) return;
    gtk_window_begin_move_drag(GTK_WINDOW(shared.window), static_cast<gint>(shared.press_button),
                               shared.press_x, shared.press_y, shared.press_time);
}

// The edge a resize asked for by the page starts from; none for anything else.
std::optional<GdkWindowEdge> _edge(std::string_view name) {
    // The names are compass points and must match exactly what the page's edge script passes to
    // its callback: "ne" is the top right corner. An empty or unknown name matches nothing, and
    // _on_resize then does nothing.
    static constexpr std::pair<std::string_view, GdkWindowEdge> EDGES[] = {
        {"n", GDK_WINDOW_EDGE_NORTH}, {"ne", GDK_WINDOW_EDGE_NORTH_EAST},
        {"e", GDK_WINDOW_EDGE_EAST},  {"se", GDK_WINDOW_EDGE_SOUTH_EAST},
        {"s", GDK_WINDOW_EDGE_SOUTH}, {"sw", GDK_WINDOW_EDGE_SOUTH_WEST},
        {"w", GDK_WINDOW_EDGE_WEST},  {"nw", GDK_WINDOW_EDGE_NORTH_WEST}};
    for (const auto& [text, edge] : EDGES)
        if (text == name) return edge;
    return std::nullopt;
}

void _resize(Shared& shared, std::string_view name) {
    const std::optional<GdkWindowEdge> edge = _edge(name);
    if (!shared.window || !shared.pressed || !edge) return;
    gtk_window_begin_resize_drag(GTK_WINDOW(shared.window), *edge, static_cast<gint>(shared.press_button),
                                 shared.press_x, shared.press_y, shared.press_time);
}

// The page bridge of `owner`. Its functions hold the window weakly, since call threads hold them.
std::shared_ptr<const PageHost> _page_host(const std::shared_ptr<Shared>& owner, CallHandler on_call) {
    const std::weak_ptr<Shared> weak = owner;
    PageHost host;
    host.on_call = std::move(on_call);
    host.deliver = [weak](std::string answer) {
        const auto shared = weak.lock();
        if (!shared) return;
        std::string script = "window.__vantorel_answer(" + answer + ");";
        _on_loop([shared, script = std::move(script)] {
            if (shared->view)
                webkit_web_view_evaluate_javascript(shared->view, script.c_str(), -1, nullptr, nullptr,
                                                    nullptr, nullptr, nullptr);
        });
    };
    host.move = [weak] {
        if (const auto shared = weak.lock()) _move(*shared);
    };
    host.resize = [weak](std::string_view edge) {
        if (const auto shared = weak.lock()) _resize(*shared, edge);
    };
    return std::make_shared<const PageHost>(std::move(host));
}

// Notes the press and returns FALSE, so the web view still receives the event and the page sees
// its click as usual.
gboolean _on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto& shared = **static_cast<std::shared_ptr<Shared>*>(data);
    // A double click also sends a GDK_2BUTTON_PRESS event; only plain presses of the primary
    // button are recorded.
    if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
        shared.pressed = true;
        shared.press_button = event->button;
        // Positions relative to the whole screen, as the begin-drag calls expect, not relative to
        // the view.
        shared.press_x = static_cast<gint>(event->x_root);
        shared.press_y = static_cast<gint>(event->y_root);
        shared.press_time = event->time;
    }
    return FALSE;
}

gboolean _on_release(GtkWidget*, GdkEventButton*, gpointer data) {
    (*static_cast<std::shared_ptr<Shared>*>(data))->pressed = false;
    return FALSE;
}

// Zoom by keyboard (Ctrl with +, - or 0) and by Ctrl with the wheel is swallowed.
gboolean _on_key(GtkWidget*, GdkEventKey* event, gpointer) {
    if (!(event->state & GDK_CONTROL_MASK)) return FALSE;
    switch (event->keyval) {
        case GDK_KEY_plus:
        // On many keyboards plus is Shift with the equals key, so Ctrl with that key arrives as
        // `equal` when Shift is not held.
        case GDK_KEY_equal:
        case GDK_KEY_minus:
        case GDK_KEY_0:
        case GDK_KEY_KP_Add:
        case GDK_KEY_KP_Subtract:
        case GDK_KEY_KP_0:
            // TRUE stops the event before the web view's own handling, so the page does not see
            // these keys with Ctrl either.
            return TRUE;
        default:
            return FALSE;
    }
}

gboolean _on_scroll(GtkWidget*, GdkEventScroll* event, gpointer) {
    return (event->state & GDK_CONTROL_MASK) ? TRUE : FALSE;
}

// Puts back any zoom that did not come through the keys or wheel handled above. Setting the level
// raises this notification again, and the comparison ends that: 1.2 is set to 1.0, and the nested
// call finds 1.0 and does nothing.
void _on_zoom(GObject* view, GParamSpec*, gpointer) {
    auto* web_view = WEBKIT_WEB_VIEW(view);
    if (webkit_web_view_get_zoom_level(web_view) != 1.0) webkit_web_view_set_zoom_level(web_view, 1.0);
}

// TRUE suppresses the menu. It is left in place in debug mode, where the developer extras are
// switched on as well.
gboolean _on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                          gpointer data) {
    return (*static_cast<std::shared_ptr<Shared>*>(data))->debug ? FALSE : TRUE;
}

// Links and forms never leave the page: the launcher has one page and opens addresses through the bridge.
gboolean _on_decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
        // A request without an address becomes an empty string, which passes neither test below
        // and is therefore refused.
        const std::string address = uri ? uri : "";
        // The page is loaded from a string with no base address, which WebKit treats as
        // about:blank, so refusing that address would block the launcher's own page. The rfind
        // from position 0 is a test for the prefix "data:".
        if (address != "about:blank" && address.rfind("data:", 0) != 0) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // FALSE leaves the decision to WebKit's default, both for the allowed navigations and for the
    // other kinds, such as responses.
    return FALSE;
}

// GLib calls this when a handler is disconnected or its object goes away, which releases the
// reference _connect made for that handler.
void _delete_shared(gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Shared>*>(data); }

// Connects `callback` with its own reference to `shared`.
template <typename Callback>
void _connect(gpointer instance, const char* signal, Callback callback,
              const std::shared_ptr<Shared>& shared) {
    g_signal_connect_data(instance, signal, G_CALLBACK(callback), new std::shared_ptr<Shared>(shared),
                          _delete_shared, GConnectFlags(0));
}

}  // namespace

// Tells that a toolkit is built in, not that a display is there; a missing display shows up only
// in _gtk_ready.
bool has_window_toolkit() noexcept { return true; }

WebWindow::WebWindow(const WindowSettings& settings, CallHandler on_call)
    : m_shared(std::make_shared<Shared>()) {
    if (!_gtk_ready()) throw NoDisplay();
    Shared& shared = *m_shared;
    shared.page = _page_host(m_shared, std::move(on_call));
    shared.debug = settings.debug;

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), settings.title.c_str());
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), settings.width, settings.height);
    GdkGeometry hints{};
    hints.min_width = settings.min_width;
    hints.min_height = settings.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    std::error_code ec;
    if (!settings.icon.empty() && fs::is_regular_file(settings.icon, ec)) {
        gtk_window_set_icon_from_file(GTK_WINDOW(window), settings.icon.c_str(), nullptr);
    } else if (!settings.icon_image.empty()) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        const auto* bytes = reinterpret_cast<const guchar*>(settings.icon_image.data());
        if (gdk_pixbuf_loader_write(loader, bytes, settings.icon_image.size(), nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr)) {
            if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader))
                gtk_window_set_icon(GTK_WINDOW(window), icon);
        } else {
            gdk_pixbuf_loader_close(loader, nullptr);
        }
        g_object_unref(loader);
    }

    GdkRGBA background{};
    if (!gdk_rgba_parse(&background, settings.background.c_str())) background = {0, 0, 0, 1};
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string window_css = "window { background-color: " + settings.background + "; }";
    gtk_css_provider_load_from_data(css, window_css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);

    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script =
        webkit_user_script_new(page_bridge_script(TRANSPORT).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    WebKitUserStyleSheet* style =
        webkit_user_style_sheet_new(NO_SELECTION_STYLE, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                    WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(content, style);
    webkit_user_style_sheet_unref(style);
    webkit_user_content_manager_register_script_message_handler(content, "vantorel");
    _connect(content, "script-message-received::vantorel", _on_message, m_shared);

    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_unref(context);  // The view keeps its own references.
    WebKitSettings* web = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(web, settings.debug ? TRUE : FALSE);
    webkit_settings_set_hardware_acceleration_policy(web, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_back_forward_navigation_gestures(web, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(web, FALSE);
    webkit_settings_set_enable_page_cache(web, FALSE);
    // The page plays no media and draws no 3D: none of those engines needs to start.
    webkit_settings_set_enable_media(web, FALSE);
    webkit_settings_set_enable_webaudio(web, FALSE);
    webkit_settings_set_enable_webgl(web, FALSE);
    webkit_settings_set_enable_media_stream(web, FALSE);
    webkit_settings_set_enable_mediasource(web, FALSE);
    webkit_settings_set_enable_encrypted_media(web, FALSE);
    webkit_web_view_set_background_color(view, &background);

    _connect(view, "button-press-event", _on_press, m_shared);
    _connect(view, "button-release-event", _on_release, m_shared);
    _connect(view, "context-menu", _on_context_menu, m_shared);
    g_signal_connect(view, "key-press-event", G_CALLBACK(_on_key), nullptr);
    g_signal_connect(view, "scroll-event", G_CALLBACK(_on_scroll), nullptr);
    g_signal_connect(view, "notify::zoom-level", G_CALLBACK(_on_zoom), nullptr);
    g_signal_connect(view, "decide-policy", G_CALLBACK(_on_decide), nullptr);

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    webkit_web_view_load_html(view, settings.html.c_str(), nullptr);

    _connect(
        window, "destroy",
        +[](GtkWidget*, gpointer data) {
            Shared& gone = **static_cast<std::shared_ptr<Shared>*>(data);
            gone.alive = false;
            gone.view = nullptr;
            gone.window = nullptr;
            if (gone.content) {
                webkit_user_content_manager_unregister_script_message_handler(gone.content, "vantorel");
                g_object_unref(gone.content);
                gone.content = nullptr;
            }
            gtk_main_quit();
        },
        m_shared);

    shared.window = window;
    shared.view = view;
    shared.content = content;  // our reference, given up when the window goes
    shared.alive = true;
}

// Drops only this object's share of the state; signal handlers and call threads still running hold
// their own.
WebWindow::~WebWindow() = default;

// Blocks until the window is destroyed. A window already gone returns at once, because its
// "destroy" signal has passed and nothing would be left to end the loop.
void WebWindow::run() {
    if (!m_shared->window) return;
    gtk_widget_show_all(m_shared->window);
    gtk_main();
}

void WebWindow::minimize() {
    _require_alive(*m_shared);
    _on_loop([shared = m_shared] {
        if (shared->window) gtk_window_iconify(GTK_WINDOW(shared->window));
    });
}

void WebWindow::present() {
    _require_alive(*m_shared);
    _on_loop([shared = m_shared] {
        if (shared->window) gtk_window_present(GTK_WINDOW(shared->window));
    });
}

void WebWindow::attention(std::string_view text) noexcept {
    try {
        if (!m_shared->alive.load()) return;
        _on_loop([shared = m_shared, text = std::string(text)] {
            if (!shared->window || gtk_window_is_active(GTK_WINDOW(shared->window))) return;
            // The service may take seconds to answer: the loop does not wait for it.
            try {
                std::thread([text] { notify_desktop(text); }).detach();
            } catch (const std::system_error&) {
                // No thread to be had: the notification is a courtesy, and is left out.
            }
        });
    } catch (...) {
        // Out of memory for the task: nothing is shown.
    }
}

void WebWindow::destroy() {
    // The exchange lets exactly one caller through, even when several threads ask together. From
    // here on minimize() and choose_folder() throw, although the window itself goes only when the
    // loop reaches the task.
    if (!m_shared->alive.exchange(false)) throw std::runtime_error("The launcher window has been closed.");
    _on_loop([shared = m_shared] {
        if (shared->window) gtk_widget_destroy(shared->window);
    });
}

// Shows the dialog on the loop's thread and blocks the caller until it is settled; cancelling
// gives an empty list. It must not be called on the loop's thread, which would then wait for a
// dialog only it can show. Calls from the page qualify, as _serve gives each its own thread.
std::vector<std::string> WebWindow::choose_folder() {
    _require_alive(*m_shared);
    // Settled once: by the dialog's answer, or by its end when the window takes it down unanswered.
    struct Pending {
        std::promise<std::vector<std::string>> answer;
        std::atomic<bool> settled{false};
        void settle(std::vector<std::string> folders) {
            // Setting a promise twice throws, so only the first answer gets through and later ones
            // are ignored.
            if (!settled.exchange(true)) answer.set_value(std::move(folders));
        }
    };
    auto pending = std::make_shared<Pending>();
    std::future<std::vector<std::string>> answer = pending->answer.get_future();
    _on_loop([shared = m_shared, pending] {
        // The window may have closed after the check above. Settling with an empty list releases
        // the caller waiting on the future.
        if (!shared->window) {
            pending->settle({});
            return;
        }
        GtkWidget* dialog = gtk_file_chooser_dialog_new(
            "Choose a folder", GTK_WINDOW(shared->window), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
            GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
        gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
        // Left alone, the dialog opens on its recent files, where no folder can be chosen.
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), g_get_home_dir());
        // Closing the launcher window takes the dialog with it, and the dialog's "destroy" handler
        // then settles the answer.
        gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
        // Both handlers share this one pointer. Only the "destroy" connection carries a notifier
        // that deletes it; giving one to "response" as well would delete it twice.
        auto* owned = new std::shared_ptr<Pending>(pending);
        g_signal_connect_data(dialog, "response",
                              G_CALLBACK(+[](GtkDialog* box, gint response, gpointer data) {
                                  std::vector<std::string> folders;
                                  if (response == GTK_RESPONSE_ACCEPT) {
                                      GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(box));
                                      for (GSList* item = names; item; item = item->next) {
                                          // The name is copied before it is freed. The caller owns
                                          // both the strings and the list, so each is released
                                          // separately.
                                          folders.emplace_back(static_cast<const char*>(item->data));
                                          g_free(item->data);
                                      }
                                      g_slist_free(names);
                                  }
                                  (*static_cast<std::shared_ptr<Pending>*>(data))->settle(std::move(folders));
                                  // Must come after settle: destroying the dialog runs the handler
                                  // below, which settles with an empty list. After choosing
                                  // /home/a that second call finds `settled` true and changes
                                  // nothing, but in the other order the choice would be lost.
                                  gtk_widget_destroy(GTK_WIDGET(box));
                              }),
                              owned, nullptr, GConnectFlags(0));
        g_signal_connect_data(
            dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                (*static_cast<std::shared_ptr<Pending>*>(data))->settle({});
            }),
            owned, [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Pending>*>(data); },
            GConnectFlags(0));
        // Only shown, not run with gtk_dialog_run, so the task returns and the main loop goes on
        // serving the window while the dialog is open.
        gtk_widget_show(dialog);
    });
    return answer.get();
}

std::optional<int> message_box(std::string_view text, std::string_view title, BoxKind kind) noexcept {
    try {
        if (!_gtk_ready()) return std::nullopt;
        const bool question = kind == BoxKind::YesNoWarning || kind == BoxKind::YesNoError;
        const GtkMessageType type = kind == BoxKind::YesNoWarning ? GTK_MESSAGE_WARNING
                                    : kind == BoxKind::Error || kind == BoxKind::YesNoError
                                        ? GTK_MESSAGE_ERROR
                                        : GTK_MESSAGE_INFO;
        const std::string body(text);
        GtkWidget* box =
            gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type,
                                   question ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", body.c_str());
        gtk_window_set_title(GTK_WINDOW(box), std::string(title).c_str());
        gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
        const gint response = gtk_dialog_run(GTK_DIALOG(box));
        gtk_widget_destroy(box);
        while (gtk_events_pending()) gtk_main_iteration();
        if (question) return response == GTK_RESPONSE_YES ? BOX_YES : 7;  // 7: No, as Windows answers
        return 1;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace vtl::platform
