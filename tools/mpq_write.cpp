// vantorel-tool mpq pack OUT.MPQ DIR [--no-listfile] [--sector-shift N]: packs a folder into an archive,
// each file named by its path below DIR with backslashes.
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include "base/text.h"
#include "base/utf8.h"
#include "mpq/format.h"
#include "mpq/writer.h"
#include "platform/fs.h"
#include "tools/commands.h"

namespace vtl::tools {

namespace {

namespace fs = std::filesystem;

// Gives back the exit code for wrong usage, so that a caller can print the problem and leave in
// one return statement.
int _pack_usage(const char* problem) {
    std::fprintf(stderr, "%s\nusage: vantorel-tool mpq pack OUT.MPQ DIR [--no-listfile] [--sector-shift N]\n",
                 problem);
    return 2;
}

// The archive name of every regular file below `dir`: its relative path, joined with "\".
std::map<std::string, fs::path> _collect(const fs::path& dir, const fs::path& out) {
    std::map<std::string, fs::path> files;
    // Passed to equivalent() so that it returns false instead of throwing when `out` does not
    // exist yet; the file is then kept.
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        if (fs::equivalent(entry.path(), out, ec)) continue;  // an earlier archive packed into its own folder
        std::string name;
        // Going part by part keeps the platform's own separator out of the name: units/orc/a.txt
        // becomes units\orc\a.txt.
        for (const fs::path& part : fs::relative(entry.path(), dir)) {
            if (!name.empty()) name += '\\';
            name += utf8_of(part);
        }
        const std::optional<std::string> latin1 = latin1_from_utf8(name);
        if (!latin1)
            throw std::invalid_argument(
                utf8_of(entry.path()) +
                " has a name with characters outside Latin-1, which archive names cannot hold.");
        // The key holds the Latin-1 bytes, not the UTF-8 text. The map sorts by it, so the order
        // does not depend on how the folder is iterated.
        files[*latin1] = entry.path();
    }
    return files;
}

}  // namespace

// The message for a bad shift spells out 16, and the check there admits at most two characters;
// both must change along with the constant.
static_assert(mpq::MAX_SECTOR_SHIFT == 16, "the usage text names the largest sector shift");

int mpq_pack_main(int argc, char** argv) {
    std::vector<std::string> positional;
    bool listfile = true;
    std::uint32_t shift = mpq::DEFAULT_SECTOR_SHIFT;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--no-listfile") {
            listfile = false;
        } else if (arg == "--sector-shift") {
            if (i + 1 >= argc) return _pack_usage("--sector-shift needs a number.");
            const std::string value = argv[++i];
            // The order matters: length and digits are checked first, so stoul can neither throw
            // nor overflow. "07" passes as 7, "17" is too large, and "016" is refused for its
            // length.
            if (value.empty() || value.size() > 2 ||
                value.find_first_not_of("0123456789") != std::string::npos ||
                std::stoul(value) > mpq::MAX_SECTOR_SHIFT)
                return _pack_usage("--sector-shift takes 0 to 16.");  // MAX_SECTOR_SHIFT
            shift = static_cast<std::uint32_t>(std::stoul(value));
        } else if (arg.starts_with("--")) {
            return _pack_usage(std::string("unknown option ").append(arg).c_str());
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2) return _pack_usage("pack takes an archive and a folder.");
    const fs::path out = path_from_utf8(positional[0]);
    const fs::path dir = path_from_utf8(positional[1]);
    if (!fs::is_directory(dir)) return _pack_usage((positional[1] + " is not a folder.").c_str());
    // _collect finishes before build is called, so a name outside Latin-1 throws while an existing
    // archive at `out` is still untouched.
    const std::size_t entries = mpq::build(_collect(dir, out), out, shift, listfile);
    std::printf("%s: %zu entries\n", positional[0].c_str(), entries);
    return 0;
}

}  // namespace vtl::tools
