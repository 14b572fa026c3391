#include "core/addons/staging.h"

#include <exception>

#include "base/text.h"
#include "core/addons/catalogue.h"
#include "platform/fs.h"
#include "platform/tree.h"

namespace vtl::core::addons {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view JOURNAL = "journal.json";

Array _array(const std::vector<std::string>& texts) { return Array(texts.begin(), texts.end()); }

// The journal's folder names that an install could have written: plain addon folder names directly in
// AddOns, never the staging folder. The journal lies in the game folder, which others may write, so any
// other name is ignored and what it names left where it is.
std::vector<std::string> _folder_names(const Value* value) {
    std::vector<std::string> names = detail::texts(value);
    std::erase_if(names, [](const std::string& name) {
        return !detail::removable_folder(name) || lower_name(name) == STAGING;
    });
    return names;
}

std::optional<Journal> _read_journal(const fs::path& staging) {
    try {
        const auto value = parse_json(platform::read_file(staging / std::string(JOURNAL)));
        const Value* id = value ? value->find("id") : nullptr;
        const Value* record = value ? value->find("record") : nullptr;
        if (!id || !id->text() || !record) return std::nullopt;
        auto parsed = record_from_json(*record);
        if (!parsed) return std::nullopt;
        return Journal{*id->text(), _folder_names(value->find("old")), _folder_names(value->find("new")),
                       std::move(*parsed)};
    } catch (const std::exception&) {  // No journal: the swap never began.
        return std::nullopt;
    }
}

// Looks at a link itself, not its target, so a dangling link still counts as present. Errors go to
// `ec` instead of being thrown, which matters because recover() is noexcept and makes its first
// check outside the try block.
bool _exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

void write_journal(const fs::path& staging, const Journal& journal) {
    const Value value = Object{{"id", journal.id},
                               {"old", _array(journal.old_folders)},
                               {"new", _array(journal.new_folders)},
                               {"record", to_json(journal.record)}};
    platform::write_atomic(staging / std::string(JOURNAL), dump_json(value), ".tmp");
}

void recover(const fs::path& addons) noexcept {
    const fs::path staging = addons / std::string(STAGING);
    if (!_exists(staging)) return;
    try {
        const std::optional<Journal> journal = _read_journal(staging);
        if (journal) {
            const State state = load_state();
            const auto found = state.find(journal->id);
            // The whole record is compared, since after an interrupted update the state still
            // lists the same id with the previous version's record.
            const bool done = found != state.end() && found->second == journal->record;
            if (!done) {
                // A folder the swap moved in is no longer waiting in staging/new; one it moved out is in
                // staging/old.
                for (const std::string& folder : journal->new_folders) {
                    const fs::path name = path_from_utf8(folder);
                    // A folder still waiting in staging/new was never moved in, so one of that
                    // name in AddOns is not the new version and must stay.
                    if (!_exists(staging / "new" / name) && _exists(addons / name))
                        platform::remove_tree(addons / name);
                }
                // Runs after the removals because a folder in both lists can return only once the
                // new one has freed its name.
                for (const std::string& folder : journal->old_folders) {
                    const fs::path name = path_from_utf8(folder);
                    if (_exists(staging / "old" / name) && !_exists(addons / name))
                        platform::rename_entry(staging / "old" / name, addons / name);
                }
            }
        }
        // An exception above skips this line, so old folders still held in staging/old are not
        // deleted with it.
        platform::remove_tree(staging);
    } catch (const std::exception&) {  // Something could not be moved back: staging stays for next time.
    }
}

}  // namespace vtl::core::addons
