// vantorel-tool survey MANIFEST TARGET_DIR [--quick]: prints the manifest path of every file that needs
// work. --quick trusts the record of what was verified where a file's stamp still matches. On a
// terminal it shows how far it has come while it runs.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/text.h"
#include "core/delivery/installer.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "tools/args.h"
#include "tools/commands.h"
#include "tools/progress.h"

namespace vtl::tools {
namespace {

// The longest file name the progress line shows; a longer one keeps its end, which tells most.
constexpr std::size_t NAME_WIDTH = 48;

// One line of the error stream, redrawn in place on a terminal: the files judged so far, their bytes,
// and the file the survey is at. Nothing at all when the error stream is not a terminal, so that what
// a script reads is the answer alone. Called from the survey's own thread only.
class SurveyLine {
public:
    explicit SurveyLine(const std::vector<core::delivery::FileRecord>& files)
        : m_terminal(platform::error_stream_is_terminal()) {
        m_bytes_before.reserve(files.size() + 1);
        m_bytes_before.push_back(0);
        for (const core::delivery::FileRecord& file : files)
            m_bytes_before.push_back(m_bytes_before.back() + file.size);
    }

    /// The survey is at file `i` (counted from 1) of `n`, named `path`.
    void update(std::size_t i, std::size_t n, const std::string& path) {
        if (!m_terminal || i == 0 || i > n || n + 1 != m_bytes_before.size()) return;
        const std::string name =
            path.size() > NAME_WIDTH ? "..." + path.substr(path.size() - (NAME_WIDTH - 3)) : path;
        std::fprintf(stderr, "\rsurveying: %zu of %s checked, %s of %s  %s\x1b[K", i - 1,
                     count_of(n, "file").c_str(),
                     human_bytes(static_cast<double>(m_bytes_before[i - 1])).c_str(),
                     human_bytes(static_cast<double>(m_bytes_before.back())).c_str(), name.c_str());
        std::fflush(stderr);
        m_drawn = true;
    }

    /// Takes the line away again, so that the answer stands alone.
    void clear() {
        if (m_drawn) std::fputs("\r\x1b[K", stderr);
        std::fflush(stderr);
        m_drawn = false;
    }

private:
    const bool m_terminal;
    std::vector<std::uint64_t> m_bytes_before;  // [i]: the bytes of the first i files
    bool m_drawn = false;
};

}  // namespace

int survey_main(int argc, char** argv) {
    const Args args = parse_args(argc, argv, 2, {}, {"--quick"});
    const std::filesystem::path manifest_file = path_from_utf8(args.positional[0]);
    const core::delivery::Manifest manifest =
        core::delivery::parse_manifest(platform::read_file(manifest_file));
    // The survey never fetches; the source is only what an install from beside the manifest would use.
    core::delivery::Installer installer(
        manifest, path_from_utf8(args.positional[1]),
        std::make_shared<core::delivery::LocalSource>(manifest_file.parent_path()));
    SurveyLine line(manifest.files);
    const auto [todo, correct] = [&] {
        try {
            return installer.survey(
                [&line](std::size_t i, std::size_t n, const std::string& path) { line.update(i, n, path); },
                args.flag("--quick") ? core::delivery::SurveyMode::Quick : core::delivery::SurveyMode::Full);
        } catch (...) {
            line.clear();  // An error is said on a line of its own.
            throw;
        }
    }();
    line.clear();
    for (const core::delivery::FileRecord& file : todo) std::printf("%s\n", file.path.c_str());
    std::fflush(stdout);  // The list comes before the summary, also when both go to one pipe.
    std::fprintf(stderr, "%zu %s work, %zu correct", todo.size(),
                 todo.size() == 1 ? "file needs" : "files need", correct);
    if (args.flag("--quick")) {
        const core::delivery::SurveyFigures figures = installer.survey_figures();
        std::fprintf(stderr, " (%zu read, %zu trusted)", figures.hashed.size(), figures.trusted);
    }
    std::fprintf(stderr, "\n");
    return 0;
}

}  // namespace vtl::tools
