/*
 * Copies the settings tree in two stages: every file is first read into memory, and only a
 * complete read goes on to be zipped and written under a free dated name. A file that cannot be
 * read therefore ends the export before the target folder is created. Each stage turns its
 * failures into one sentence for the player.
 */
#include "core/snapshots/export.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "base/text.h"
#include "core/addons/zip_writer.h"
#include "core/snapshots/store.h"
#include "platform/clock.h"
#include "platform/fs.h"

namespace vtl::core::snapshots {

namespace fs = std::filesystem;

fs::path export_path(const fs::path& folder, std::time_t when) {
    const std::tm day = platform::local_time(when);
    char date[40];
    // tm_year counts from 1900 and tm_mon from 0, so 0 prints as 01.
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", day.tm_year + 1900, day.tm_mon + 1, day.tm_mday);
    const std::string stem = std::string("Vantorel settings ") + date;
    for (int n = 1;; ++n) {
        const std::string name = n == 1 ? stem + ".zip" : stem + " (" + std::to_string(n) + ").zip";
        const fs::path candidate = folder / path_from_utf8(name);
        std::error_code ec;
        // symlink_status does not follow links, so a dangling link still takes its name. With the
        // plain name and "(2)" taken, n reaches 3. A status that cannot be read counts as free,
        // which ends the loop.
        if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
    }
}

fs::path export_settings(const fs::path& install_root, const fs::path& folder) {
    const std::string sentence = "Your game settings could not be copied into " + utf8_of(folder) +
                                 ". Make sure that folder can be written to, then "
                                 "uninstall again.";
    const fs::path wtf = wtf_dir(install_root);
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> skipped;
    try {
        std::int64_t stamp = 0;
        for (const FileEntry& entry : survey(wtf, nullptr, nullptr, stamp, skipped))
            files.emplace_back(entry.path, platform::read_file(wtf / path_from_utf8(entry.path)));
    } catch (const std::exception&) {
        // A throw from the walk or from a read marks the whole tree as skipped, so it meets the
        // same refusal below as a single skipped entry.
        skipped.push_back(utf8_of(wtf));
    }
    if (!skipped.empty())
        throw std::runtime_error("Your game settings in " + utf8_of(wtf) +
                                 " could not all be read. Close the game, then "
                                 "uninstall again.");
    try {
        const std::string zip = addons::zip_files(files);
        fs::create_directories(folder);
        const fs::path target = export_path(folder, std::time(nullptr));
        platform::write_atomic(target, zip);
        return target;
    } catch (const std::exception&) {
        throw std::runtime_error(sentence);
    }
}

}  // namespace vtl::core::snapshots
