/*
 * Packs the folders an install has just replaced into an archive with a small JSON record beside
 * it, and turns that pair back into an install. keep_previous() writes the pair, previous() reads
 * and checks the record, and roll_back() hands the archive to install_archive() under an entry
 * built from the record. Nothing is cached in memory here: the two files on disk link one call to
 * the next.
 */
#include "core/addons/previous.h"

#include <exception>
#include <system_error>
#include <utility>

#include "base/errors.h"
#include "base/json.h"
#include "base/text.h"
#include "core/addons/catalogue.h"
#include "core/addons/zip_writer.h"
#include "core/settings/config.h"
#include "platform/fs.h"
#include "platform/sha256.h"
#include "platform/tree.h"

namespace vtl::core::addons {
namespace {

namespace fs = std::filesystem;

// A kept version larger than this is not read back.
constexpr std::uintmax_t MAX_KEPT_BYTES = 256 * 1024 * 1024;

// Catalogue ids are the publisher's text: the files are named by a digest of the id instead.
fs::path _base(std::string_view id) {
    // Hex digits cannot form a path separator or "..", so no id can steer the path out of the
    // folder. 32 digits keep 16 bytes of the digest; previous() still compares the full id stored
    // in the record.
    return previous_dir() / platform::to_hex(platform::sha256_digest(id)).substr(0, 32);
}

fs::path _zip(std::string_view id) { return fs::path(_base(id)).concat(".zip"); }
fs::path _record(std::string_view id) { return fs::path(_base(id)).concat(".json"); }

// Every file below `folder` (links never followed), named "{top}/{path below folder}".
void _collect(const fs::path& folder, const std::string& top,
              std::vector<std::pair<std::string, std::string>>& out) {
    if (platform::is_link_or_junction(folder)) return;
    for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
        const fs::file_status status = it->symlink_status();
        // A link is neither read nor entered, so files outside the addon never get into the
        // archive. The descent has to be cancelled before the loop advances, since advancing is
        // what enters a folder.
        if (fs::is_symlink(status) || platform::is_link_or_junction(it->path())) {
            if (fs::is_directory(status) || fs::is_symlink(status)) it.disable_recursion_pending();
            continue;
        }
        if (!fs::is_regular_file(status)) continue;
        // With top "Foo", the file libs/a.lua below the folder becomes "Foo/libs/a.lua", so the
        // archive unpacks to the same folder names. Contents stay in memory until the archive is
        // written.
        out.emplace_back(top + "/" + generic_utf8_of(it->path().lexically_relative(folder)),
                         platform::read_file(it->path()));
    }
}

}  // namespace

fs::path previous_dir() { return settings::data_dir() / "addons-previous"; }

bool keep_previous(const fs::path& from, const std::string& id, const Record& record) noexcept {
    try {
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::string> folders;
        for (const std::string& folder : record.folders) {
            std::error_code ec;
            const fs::path at = from / path_from_utf8(folder);
            // symlink_status() does not follow links, so a linked folder is skipped just like a
            // missing one.
            if (!detail::removable_folder(folder) || !fs::is_directory(fs::symlink_status(at, ec))) continue;
            _collect(at, folder, files);
            folders.push_back(folder);
        }
        // Nothing found means nothing is written, and the pair kept earlier stays.
        if (folders.empty()) return false;
        fs::create_directories(previous_dir());
        platform::write_atomic(_zip(id), zip_files(files));
        // Lists the folders actually archived, not all of record.folders: the install refuses an
        // archive that lacks a folder its entry lists.
        const Value kept = Object{{"id", id},
                                  {"name", record.name},
                                  {"version", record.version},
                                  {"folders", Array(folders.begin(), folders.end())}};
        platform::write_atomic(_record(id), dump_json(kept));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<Previous> previous(std::string_view id) noexcept {
    try {
        std::error_code ec;
        if (!fs::is_regular_file(_zip(id), ec)) return std::nullopt;
        const auto value = parse_json(platform::read_file(_record(id)));
        if (!value || !value->object()) return std::nullopt;
        // A missing or non-text field reads as empty. That is tolerated for the name and version,
        // while a wrong id or an empty folder list rejects the record below.
        const auto text = [&](std::string_view name) {
            const Value* v = value->find(name);
            return v && v->text() ? *v->text() : std::string();
        };
        Previous kept{text("id"), text("name"), text("version"), detail::texts(value->find("folders"))};
        if (kept.id != id || kept.folders.empty()) return std::nullopt;
        return kept;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

InstallResult roll_back(const fs::path& install_root, std::string_view id, const InstallOptions& options) {
    if (!settings::installed(install_root)) throw AddonError(std::string(NO_GAME));
    const State state = load_state();
    const auto installed = state.find(std::string(id));
    if (installed == state.end())
        throw AddonError(std::string(id) + " is not installed, so there is nothing to roll back.");
    const std::optional<Previous> kept = previous(id);
    std::error_code ec;
    const auto size = fs::file_size(_zip(id), ec);
    // The size is checked before the archive is read into memory: 268435456 bytes still pass, one
    // more is refused with the same message as a missing version.
    if (!kept || ec || size > MAX_KEPT_BYTES)
        throw AddonError(installed->second.name +
                         ": no earlier version is kept, so it cannot be rolled back.");
    Entry entry;
    entry.id = std::string(id);
    entry.url = "previous";
    entry.name = kept->name;
    entry.version = kept->version;
    entry.folders = kept->folders;
    // The archive is read in full before the install starts, so the install may replace the kept
    // file with the version it swaps out.
    return install_archive(install_root, entry, platform::read_file(_zip(id)), options);
}

}  // namespace vtl::core::addons
