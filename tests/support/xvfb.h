// A virtual X display for tests that open windows: Xvfb on a display number of its own, ended with the
// object. Linux only.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "support/child_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vtl::test {

/// Why display tests cannot run here ("Xvfb is not installed"), or absent when they can.
std::optional<std::string> display_missing();

/// A program found on PATH, or empty.
std::filesystem::path find_program(const std::string& name);

class Xvfb {
public:
    /// Starts Xvfb (1280x800, 24 bits) and points DISPLAY at it for the object's life. Throws
    /// std::runtime_error when no display could be started.
    Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    ~Xvfb();

    /// ":N".
    const std::string& display() const noexcept { return m_display; }

    /// True when a top-level window titled `title` is on the display now, mapped and viewable (so that
    /// keys typed now reach it).
    bool has_window(const std::string& title) const;

    /// Saves a screenshot of the whole display as a PNG at `png` and answers what the picture holds:
    /// the share of pixels in the colour `rgb` ("#rrggbb") and the number of distinct colours.
    struct Shot {
        double share = 0.0;
        std::size_t colours = 0;
    };
    Shot screenshot(const std::filesystem::path& png, const std::string& rgb) const;

private:
    TempDir m_dir;
    std::string m_display;
    std::unique_ptr<ChildProcess> m_server;
    std::unique_ptr<ScopedEnv> m_env;
    std::unique_ptr<ScopedEnv> m_wayland;
};

}  // namespace vtl::test
