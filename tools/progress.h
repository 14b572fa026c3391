// Progress displays on the error stream. ProgressLine: one redrawn line with a bar, rate and time left
// on a terminal, otherwise a plain line at every tenth of the way; update() may be called from any
// thread. SurveyLine: the files a survey has checked, on a terminal only; called from one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/delivery/manifest.h"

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

/// One line redrawn in place while a survey runs: the files checked so far, their bytes, and the file the
/// survey is at. Nothing at all when the error stream is not a terminal, so that what a script reads is
/// the answer alone.
class SurveyLine {
public:
    /// `files`: the manifest's files, in the order the survey takes them.
    explicit SurveyLine(const std::vector<core::delivery::FileRecord>& files);
    SurveyLine(const SurveyLine&) = delete;
    SurveyLine& operator=(const SurveyLine&) = delete;
    /// Takes the line away, so that an error that ends the survey is said on a line of its own.
    ~SurveyLine() { clear(); }
    /// The survey is at file `i` (counted from 1) of `n`, named `path`.
    void update(std::size_t i, std::size_t n, const std::string& path);
    /// Takes the line away again, so that what follows stands alone. Never throws.
    void clear() noexcept;

private:
    const bool m_terminal;
    std::vector<std::uint64_t> m_bytes_before;  // [i]: the bytes of the first i files
    bool m_drawn = false;
};

/// "1 file", "2 files": a count with its noun, plural unless the count is 1.
std::string count_of(std::uint64_t n, const std::string& noun);

/// A byte count for people: "512 B", "12.3 MiB", "4.50 GiB".
std::string human_bytes(double bytes);

}  // namespace vtl::tools
