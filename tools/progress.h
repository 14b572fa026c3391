// A progress display on the error stream: one redrawn line with a bar, rate and time left on a
// terminal; otherwise a plain line at every tenth of the way. update() may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace vtl::tools {

class ProgressLine {
public:
    using Clock = std::chrono::steady_clock;

    /// `now` tells the time; tests give a clock of their own.
    explicit ProgressLine(std::string label, std::function<Clock::time_point()> now = &Clock::now);
    /// Shows `done` of `total` bytes; redraws at most ten times a second.
    void update(std::uint64_t done, std::uint64_t total);
    /// Ends the redrawn line, if one was drawn.
    void finish();

private:
    std::mutex m_draw_mutex;  // guards everything below
    const std::function<Clock::time_point()> m_now;
    const std::string m_label;
    const bool m_terminal;
    const Clock::time_point m_start;
    Clock::time_point m_last_draw{};
    int m_last_tenth = 0;  // plain lines start at the first tenth
    bool m_drawn = false;
};

/// "1 file", "2 files": a count with its noun, plural unless the count is 1.
std::string count_of(std::uint64_t n, const std::string& noun);

/// A byte count for people: "512 B", "12.3 MiB", "4.50 GiB".
std::string human_bytes(double bytes);

}  // namespace vtl::tools
