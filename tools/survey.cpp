// vantorel-tool survey MANIFEST TARGET_DIR [--quick]: prints the manifest path of every file that needs
// work. --quick trusts the record of what was verified where a file's stamp still matches. On a
// terminal it shows how far it has come while it runs.
#include <cstdio>
#include <filesystem>
#include <string>

#include "base/text.h"
#include "core/delivery/installer.h"
#include "platform/fs.h"
#include "tools/args.h"
#include "tools/commands.h"
#include "tools/progress.h"

namespace vtl::tools {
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
    const auto [todo, correct] = installer.survey(
        [&line](std::size_t i, std::size_t n, const std::string& path) { line.update(i, n, path); },
        args.flag("--quick") ? core::delivery::SurveyMode::Quick : core::delivery::SurveyMode::Full);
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
