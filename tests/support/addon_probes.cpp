#include "support/addon_probes.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/json.h"
#include "base/utf8.h"
#include "core/addons/catalogue.h"
#include "core/addons/install.h"
#include "core/settings/config.h"
#include "support/reader_probes.h"
#include "support/zip_craft.h"

namespace vtl::test {

namespace fs = std::filesystem;

void probe_catalogue(std::string_view bytes) {
    const std::optional<Value> document = parse_json(bytes);
    if (!document) return;
    const Value* list = document->object() ? document->find("addons") : &*document;
    const Array* items = list ? list->array() : nullptr;
    if (!items) return;
    std::vector<core::addons::Entry> entries;
    for (const Value& item : *items) {
        std::optional<core::addons::Entry> entry = core::addons::entry_from_json(item);
        if (!entry) continue;
        require_property(!entry->id.empty() && !entry->url.empty(), "an entry without id or url is read");
        require_property(entry->raw == item, "an entry's record as published changes");
        for (const std::string& folder : entry->folders)
            if (core::addons::detail::removable_folder(folder))
                require_property(stays_inside(folder) && folder.find_first_of("/\\") == std::string::npos,
                                 "a removable folder is not one name: " + folder);
        entries.push_back(std::move(*entry));
    }
    const auto statuses = core::addons::status({}, entries);
    require_property(statuses.size() == entries.size(), "the status list differs from the catalogue");
    for (const auto& status : statuses)
        require_property(!status.installed, "an addon counts as installed with no game");
}

void probe_zip(std::string_view bytes, const fs::path& scratch) {
    namespace addons = core::addons;
    const fs::path data = core::settings::data_dir().lexically_normal();
    const fs::path relative = data.lexically_relative(scratch.lexically_normal());
    if (relative.empty() || *relative.begin() == "..")
        throw std::logic_error("the per-user data folder must be below the scratch folder");
    const fs::path outer = scratch / "outer";
    const fs::path root = outer / "game";
    fs::remove_all(outer);
    fs::remove_all(data);
    fs::create_directories(root);
    put_file(core::settings::game_exe(root), "MZ");

    addons::Entry entry;
    entry.id = "fuzzed";
    entry.url = "https://127.0.0.1:1/fuzzed.zip";
    entry.version = "1";
    addons::InstallOptions options;
    options.limits = addons::Limits{.unpacked = 8u << 20, .members = 500};
    // Anything but a ZIP archive is read as its members, which reach the layout's planning far more often
    // than bytes in a damaged archive do: the folders the entry lists ("," separated), then NUL-separated
    // names and contents, each member stored as it is (a content starting "->" makes a link to the rest).
    std::string archive(bytes);
    if (!bytes.starts_with("PK")) {
        const std::vector<std::string> parts = nul_parts(bytes);
        for (std::size_t start = 0; start <= parts[0].size() && !parts[0].empty();) {
            const std::size_t comma = std::min(parts[0].find(',', start), parts[0].size());
            entry.folders.push_back(parts[0].substr(start, comma - start));
            start = comma + 1;
        }
        std::vector<ZipFile> members;
        std::set<std::string> names;  // libzip writes no empty or repeated name; bytes given as a ZIP can
        for (std::size_t i = 1; i < parts.size() && members.size() < 64; i += 2) {
            // Nor a name with control characters or bytes that are not UTF-8.
            if (parts[i].empty() || !is_utf8(parts[i]) ||
                std::any_of(parts[i].begin(), parts[i].end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x20; }) ||
                !names.insert(parts[i]).second)
                continue;
            std::string content = i + 1 < parts.size() ? parts[i + 1] : std::string();
            const bool link = content.starts_with("->");
            if (link) content.erase(0, 2);
            members.push_back(ZipFile{parts[i], std::move(content), link, true});
        }
        if (!members.empty()) archive = make_zip(members);  // libzip writes no archive without members
    }
    // A second install of the same archive replaces the first, the way an update does.
    for (int round = 0; round < 2; ++round) {
        try {
            addons::install_archive(root, entry, archive, options);
        } catch (const AddonError&) {
            break;
        }
    }

    const fs::path addons_dir = addons::addons_dir(root);
    for (const auto& item : fs::directory_iterator(outer))
        require_property(item.path() == root,
                         "an install wrote beside the game folder: " + item.path().string());
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& path = it->path();
        require_property(!it->is_symlink(), "an install made a link: " + path.string());
        if (path == core::settings::game_exe(root) || path == root / "Interface" || path == addons_dir)
            continue;
        const fs::path inside = path.lexically_relative(addons_dir);
        require_property(!inside.empty() && *inside.begin() != "..",
                         "an install wrote outside AddOns: " + path.string());
    }
}

}  // namespace vtl::test
