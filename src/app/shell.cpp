#include "app/shell.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "base/text.h"
#include "core/settings/config.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/program.h"
#include "platform/window.h"

namespace vtl::app {

namespace fs = std::filesystem;

namespace {

// Where the page's files lie below the resource directory, and under which name the program carries them.
constexpr std::string_view PAGE_FOLDER = "vantorel/app/web";

// Replaces every `placeholder` in `text` by `value`; what `value` brings in is not looked at again.
void _replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
    std::string out;
    out.reserve(text.size() + value.size());
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(placeholder, from)) != std::string::npos;
         from = at + placeholder.size()) {
        out.append(text, from, at - from);
        out.append(value);
    }
    out.append(text, from, std::string::npos);
    text = std::move(out);
}

/// The bridge's window: the toolkit's window, shared with the call threads that may outlive run().
class ShellWindow final : public Window {
public:
    explicit ShellWindow(std::shared_ptr<platform::WebWindow> window) : m_window(std::move(window)) {}
    void minimize() override { m_window->minimize(); }
    void destroy() override { m_window->destroy(); }
    std::vector<std::string> choose_folder() override { return m_window->choose_folder(); }
    void attention(const std::string& text) noexcept override { m_window->attention(text); }

private:
    std::shared_ptr<platform::WebWindow> m_window;
};

}  // namespace

namespace detail {

std::string base64(std::string_view bytes) {
    static constexpr char DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned n = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += DIGITS[n >> 18 & 63];
        out += DIGITS[n >> 12 & 63];
        out += DIGITS[n >> 6 & 63];
        out += DIGITS[n & 63];
    }
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += DIGITS[n >> 18 & 63];
        out += DIGITS[n >> 12 & 63];
        out += rest == 2 ? DIGITS[n >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

std::string data_uri(const fs::path& path, std::string_view mime) {
    std::string bytes;
    try {
        bytes = platform::read_file(path);
    } catch (const std::exception&) {
        return std::string(EMPTY_SVG_URI);  // A missing image shows as nothing and never stops the window.
    }
    return "data:" + std::string(mime) + ";base64," + base64(bytes);
}

std::string image_uri(const fs::path& resources, std::string_view relative) {
    const fs::path file = resources / path_from_utf8(relative);
    std::error_code ec;
    if (fs::is_regular_file(file, ec)) return data_uri(file);
    if (const auto built_in = platform::built_in_file(relative))
        return "data:image/png;base64," + base64(*built_in);
    return std::string(EMPTY_SVG_URI);
}

}  // namespace detail

AssetDirs asset_dir() {
    const fs::path resources = core::settings::resource_dir();
    if (const auto chosen = platform::non_empty_environment("VANTOREL_WEB_DIR"))
        return {path_from_utf8(*chosen), resources, false};
#ifdef VTL_SOURCE_WEB_DIR
    // A program built inside the source tree shows the page and the art being worked on there. A copy
    // anywhere else, installed or in the game folder, shows what travels with it, even on the machine
    // it was built on.
    std::error_code ec, tree_ec;
    const fs::path source_web = path_from_utf8(VTL_SOURCE_WEB_DIR);
    const fs::path source_tree = source_web.parent_path().parent_path().parent_path();
    if (const auto exe = platform::executable_path(); exe && fs::is_directory(source_web, ec)) {
        const fs::path program = fs::weakly_canonical(*exe, ec);
        const fs::path below = program.lexically_relative(fs::weakly_canonical(source_tree, tree_ec));
        if (!ec && !tree_ec && !below.empty() && *below.begin() != "..")
            return {source_web, source_tree, false};
    }
#endif
    return {resources / "vantorel" / "app" / "web", resources};
}

std::string build_html(const AssetDirs& dirs) {
    // A folder of page files replaces the page built into the program as a whole; a file missing from
    // it fails, as it would without a built-in page.
    std::error_code ec;
    const bool folder = !dirs.built_in_page || fs::is_directory(dirs.web, ec);
    const auto page_file = [&](const char* name) {
        if (!folder)
            if (const auto built_in = platform::built_in_file(std::string(PAGE_FOLDER) + "/" + name))
                return std::string(*built_in);
        return platform::read_file(dirs.web / name);
    };
    std::string html = page_file("index.html");
    const std::string css = page_file("app.css");
    const std::string js = page_file("app.js");
    // In this order: the stylesheet may use the image placeholders, and the script is taken as it is.
    _replace_all(html, "{{CSS}}", css);
    _replace_all(html, "{{EMBLEM_LG}}", detail::image_uri(dirs.resources, "brand/ui/emblem-ui.png"));
    _replace_all(html, "{{WORDMARK}}", detail::image_uri(dirs.resources, "brand/ui/wordmark-ui.png"));
    _replace_all(html, "{{JS}}", js);
    return html;
}

std::optional<fs::path> icon_path(const AssetDirs& dirs) {
    const fs::path icon = dirs.resources / "brand" / "vantorel.ico";
    std::error_code ec;
    if (fs::is_regular_file(icon, ec)) return icon;
    return std::nullopt;
}

int run(bool debug, ApiOptions options, platform::InstanceGuard* guard) {
    auto api = std::make_shared<Api>(std::move(options));
    const AssetDirs dirs = asset_dir();
    platform::WindowSettings settings;
    settings.title = std::string(core::settings::APP);
    settings.html = build_html(dirs);
    settings.debug = debug;
    settings.data_folder = core::settings::data_dir();
    // The toolkit reads PNG more surely than a Windows icon file; the brand art has both. Without
    // either beside the program, the one it carries (the Windows program's icon is its own resource).
    std::error_code ec;
    const fs::path png = dirs.resources / "brand" / "icons" / "256.png";
    if (fs::is_regular_file(png, ec))
        settings.icon = png;
    else if (const auto icon = icon_path(dirs))
        settings.icon = *icon;
    else if (const auto built_in = platform::built_in_file("brand/icons/256.png"))
        settings.icon_image = std::string(*built_in);
    // The call threads own the bridge with the handler, so a call still running when the window has
    // gone finds it alive.
    auto window =
        std::make_shared<platform::WebWindow>(settings, [api](std::string_view op, const vtl::Array& args) {
            Api::Answer answer = api->call(op, args);
            return platform::CallReply{answer.ok, std::move(answer.value), std::move(answer.error)};
        });
    api->set_window(std::make_shared<ShellWindow>(window));
    if (guard) {
        // A request that comes once the window has gone finds nothing to bring forward.
        try {
            guard->serve([weak = std::weak_ptr<platform::WebWindow>(window)] {
                if (const auto shown = weak.lock()) shown->present();
            });
        } catch (const std::system_error& e) {
            std::fprintf(stderr, "A second start of the launcher cannot reach this window: %s\n", e.what());
        }
    }
    window->run();
    // The bridge no longer serves a window; this also lets the bridge and the window go (each held
    // the other).
    api->set_window(nullptr);
    // A job still running (the player closed the window mid-install) is cancelled and given a moment to
    // end, so that its thread is not cut off while the process shuts down; what it fetched stays for the
    // next run.
    if (api->poll().active) {
        api->cancel();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (api->poll().active && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

}  // namespace vtl::app
