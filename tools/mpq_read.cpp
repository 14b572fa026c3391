// vantorel-tool mpq list|cat|extract: reads archives through the validating layer, so enciphered
// listfiles and files work and every failure is an ArchiveError naming the archive. Also dispatches
// `mpq pack` to mpq_write.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/archive/archives.h"
#include "platform/fs.h"
#include "tools/commands.h"
#include "tools/mpq_text.h"

namespace vtl::tools {

namespace {

namespace fs = std::filesystem;

// Goes to stderr, so a caller that captures the output of list or cat never mistakes this text for
// data. Exit code 2 marks a wrong command line; 1 is used for a command that ran and failed.
int _usage() {
    std::fputs(
        "usage: vantorel-tool mpq pack OUT.MPQ DIR [--no-listfile] [--sector-shift N]\n"
        "       vantorel-tool mpq list ARCHIVE\n"
        "       vantorel-tool mpq cat ARCHIVE NAME\n"
        "       vantorel-tool mpq extract ARCHIVE OUT_DIR\n",
        stderr);
    return 2;
}

// Shared by list and extract, which both depend on the archive's own list of names. An absent list
// throws, while a list that is present but empty gives an empty vector, and both commands then end
// with 0.
std::vector<std::string> _listed(const fs::path& archive) {
    std::optional<std::vector<std::string>> names = core::archive::read_listfile(archive);
    if (!names)
        throw ArchiveError(utf8_of(archive.filename()) +
                           " has no (listfile), so the names of its files are unknown.");
    return *names;
}

int _list(const fs::path& archive) {
    for (const std::string& name : _listed(archive)) std::printf("%s\n", printable_name(name).c_str());
    return 0;
}

int _cat(const fs::path& archive, std::string_view argument) {
    if (!latin1_from_utf8(argument)) {
        std::fprintf(stderr, "%.*s holds characters that archive names cannot hold.\n", int(argument.size()),
                     argument.data());
        return 1;
    }
    core::archive::read_members(archive, {std::string(argument)},
                                [&](const std::string&, std::optional<std::string> content) {
                                    if (!content)
                                        throw ArchiveError(utf8_of(archive.filename()) + ": " +
                                                           std::string(argument) + " is not in the archive.");
                                    std::fwrite(content->data(), 1, content->size(), stdout);
                                });
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// The path below the output folder for an archive name, or no value when the name could reach
// outside it: absolute and drive paths, "." and ".." parts, empty parts and parts that Windows would
// trim to one of those (dots and spaces only), colons (drives, streams) and control characters.
std::optional<fs::path> _relative_path(const std::string& name) {
    fs::path relative;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("\\/", start);
        if (end == std::string::npos) end = name.size();
        const std::string part = name.substr(start, end - start);
        if (part.find_first_not_of(". ") == std::string::npos) return std::nullopt;
        for (char c : part)
            if (static_cast<unsigned char>(c) < 0x20 || c == ':') return std::nullopt;
        relative /= path_from_utf8(part);
        start = end + 1;
    }
    return relative;
}

// True when `path` below `root` passes through no symbolic link, so writing it stays inside `root`.
bool _stays_inside(const fs::path& root, const fs::path& relative) {
    // The root itself is not tested, so the user may name a link as the output folder.
    // symlink_status looks at the link rather than its target, and reports a path that does not
    // exist yet without throwing, so folders still to be created pass.
    fs::path at = root;
    for (const fs::path& part : relative) {
        at /= part;
        if (fs::is_symlink(fs::symlink_status(at))) return false;
    }
    return true;
}

void _write(const fs::path& target, const std::string& content) {
    fs::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Closing flushes the stream, so the single test below covers a failed open, write or flush.
    // EIO stands in when errno was left at 0.
    out.close();
    if (!out)
        throw std::system_error(errno ? errno : EIO, std::generic_category(),
                                "cannot write " + utf8_of(target));
}

int _extract(const fs::path& archive, const fs::path& out_dir) {
    const std::vector<std::string> names = _listed(archive);
    const std::string archive_name = utf8_of(archive.filename());
    fs::create_directories(out_dir);
    // One damaged member does not stop the others: each is read on its own, and what could not be
    // read is named at the end of its line.
    mpq::Archive opened = core::archive::open_archive(archive);
    int status = 0;
    for (const std::string& name : names) {
        const std::string shown = printable_name(name);
        std::optional<std::string> content;
        try {
            content = core::archive::read_member(opened, name);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s cannot be read (%s); skipped.\n", archive_name.c_str(),
                         shown.c_str(), describe(e).c_str());
            status = 1;
            continue;
        }
        if (!content) {
            std::fprintf(stderr, "%s is listed but not in the archive; skipped.\n", shown.c_str());
            continue;
        }
        const std::optional<fs::path> relative = _relative_path(name);
        if (!relative || !_stays_inside(out_dir, *relative)) {
            std::fprintf(stderr, "%s would be written outside %s; skipped.\n", shown.c_str(),
                         utf8_of(out_dir).c_str());
            status = 1;
            continue;
        }
        _write(out_dir / *relative, *content);
    }
    return status;
}

}  // namespace

int mpq_main(int argc, char** argv) {
    if (argc < 2) return _usage();
    const std::string_view verb = argv[1];
    // Shifts the arguments by one so that "pack" becomes argv[0]; the argument count is left to
    // mpq_pack_main.
    if (verb == "pack") return mpq_pack_main(argc - 1, argv + 1);
    // argc includes "mpq" and the verb, so 3 means exactly one operand. A wrong count matches no
    // branch and ends in the usage text.
    if (verb == "list" && argc == 3) return _list(path_from_utf8(argv[2]));
    if (verb == "cat" && argc == 4) return _cat(path_from_utf8(argv[2]), argv[3]);
    if (verb == "extract" && argc == 4) return _extract(path_from_utf8(argv[2]), path_from_utf8(argv[3]));
    return _usage();
}

}  // namespace vtl::tools
