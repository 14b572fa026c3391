#include "tools/progress.h"

#include <algorithm>
#include <cstdio>

#include "platform/console.h"

namespace vtl::tools {
namespace {

constexpr int BAR = 30;
// The longest file name the survey's line shows; a longer one keeps its end, which tells most.
constexpr std::size_t NAME_WIDTH = 48;

std::string _duration(double seconds) {
    const long s = static_cast<long>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

}  // namespace

std::string count_of(std::uint64_t n, const std::string& noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

std::string human_bytes(double bytes) {
    static constexpr const char* UNITS[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    while (bytes >= 1024 && unit < 4) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    if (unit == 0)
        std::snprintf(text, sizeof text, "%.0f B", bytes);
    else
        std::snprintf(text, sizeof text, bytes < 10 ? "%.2f %s" : "%.1f %s", bytes, UNITS[unit]);
    return text;
}

ProgressLine::ProgressLine(std::string label, std::function<Clock::time_point()> now)
    : m_now(std::move(now)),
      m_label(std::move(label)),
      m_terminal(platform::error_stream_is_terminal()),
      m_start(m_now()) {}

void ProgressLine::update(std::uint64_t done, std::uint64_t total) {
    // A file that grows while it is hashed can carry the bytes done past the total measured before;
    // the bar and the time left are drawn from a share of at most the whole.
    done = std::min(done, total);
    std::scoped_lock lock(m_draw_mutex);
    const auto now = m_now();
    const double fraction = total ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
    const double seconds = std::chrono::duration<double>(now - m_start).count();
    const double rate = static_cast<double>(done) / std::max(0.001, seconds);
    // The time left is known as soon as the rate shown beside it is: once some bytes are done. (A rule
    // of waiting a whole second left an install that takes less showing "?" on every line.)
    const std::string left =
        done > 0 && seconds > 0 ? _duration(static_cast<double>(total - done) / rate) : std::string("?");
    if (m_terminal) {
        if (done < total && now - m_last_draw < std::chrono::milliseconds(100)) return;
        m_last_draw = now;
        const int filled = static_cast<int>(fraction * BAR);
        std::fprintf(stderr, "\r%s [%s%s] %5.1f%%  %s / %s  %s/s  %s left \x1b[K", m_label.c_str(),
                     std::string(static_cast<std::size_t>(filled), '#').c_str(),
                     std::string(static_cast<std::size_t>(BAR - filled), '-').c_str(), fraction * 100,
                     human_bytes(static_cast<double>(done)).c_str(),
                     human_bytes(static_cast<double>(total)).c_str(), human_bytes(rate).c_str(),
                     left.c_str());
        m_drawn = true;
        return;
    }
    const int tenth = static_cast<int>(fraction * 10);
    if (tenth == m_last_tenth) return;
    m_last_tenth = tenth;
    std::fprintf(stderr, "%s %3d%%  %s / %s  %s/s  %s left\n", m_label.c_str(), tenth * 10,
                 human_bytes(static_cast<double>(done)).c_str(),
                 human_bytes(static_cast<double>(total)).c_str(), human_bytes(rate).c_str(), left.c_str());
}

void ProgressLine::finish() {
    std::scoped_lock lock(m_draw_mutex);
    if (m_drawn) std::fputs("\n", stderr);
    m_drawn = false;
}

SurveyLine::SurveyLine(const std::vector<core::delivery::FileRecord>& files)
    : m_terminal(platform::error_stream_is_terminal()) {
    m_bytes_before.reserve(files.size() + 1);
    m_bytes_before.push_back(0);
    for (const core::delivery::FileRecord& file : files)
        m_bytes_before.push_back(m_bytes_before.back() + file.size);
}

void SurveyLine::update(std::size_t i, std::size_t n, const std::string& path) {
    if (!m_terminal || i == 0 || i > n || n + 1 != m_bytes_before.size()) return;
    const std::string name =
        path.size() > NAME_WIDTH ? "..." + path.substr(path.size() - (NAME_WIDTH - 3)) : path;
    std::fprintf(stderr, "\rsurveying: %zu of %s checked, %s of %s  %s\x1b[K", i - 1,
                 count_of(n, "file").c_str(), human_bytes(static_cast<double>(m_bytes_before[i - 1])).c_str(),
                 human_bytes(static_cast<double>(m_bytes_before.back())).c_str(), name.c_str());
    std::fflush(stderr);
    m_drawn = true;
}

void SurveyLine::clear() noexcept {
    if (m_drawn) std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    m_drawn = false;
}

}  // namespace vtl::tools
