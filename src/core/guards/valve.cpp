#include "core/guards/valve.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "base/errors.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/archive/vtladdons.h"
#include "core/guards/purge.h"
#include "platform/fs.h"
#include "platform/names.h"

namespace vtl::core::guards {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view ADDONS_TXT = "AddOns.txt";
constexpr std::string_view TEMP_SUFFIX = ".vtltmp";
// In lower case, because it is compared with results of lower_name.
constexpr std::string_view SAVED_VARIABLES = "savedvariables";
constexpr std::string_view PREVIOUS_INSTALL = "lines in a previous install folder could not be removed yet";

// The folders directly in `dir` (links to folders included), sorted by lower-cased name. The account's
// SavedVariables folder holds saved variables and is neither a realm nor a character.
std::vector<fs::path> _folders(const fs::path& dir, bool skip_saved_variables) {
    std::vector<std::pair<std::string, fs::path>> found;
    std::error_code ec;
    // A folder that is missing or cannot be opened gives an empty list, and an error part-way ends
    // the loop with the entries found so far.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind_ec;
        if (!fs::is_directory(it->path(), kind_ec)) continue;
        const std::string name = utf8_of(it->path().filename());
        if (skip_saved_variables && lower_name(name) == SAVED_VARIABLES) continue;
        found.emplace_back(name, it->path());
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        const std::string la = lower_name(a.first), lb = lower_name(b.first);
        return la != lb ? la < lb : a.first < b.first;
    });
    std::vector<fs::path> out;
    for (auto& [name, path] : found) out.push_back(std::move(path));
    return out;
}

// A file's bytes, or no value when it does not exist. Throws std::system_error for any other failure.
std::optional<std::string> _read(const fs::path& file) {
    try {
        return platform::read_file(file);
    } catch (const std::system_error& e) {
        // Only a missing file becomes "no value". engage plans new content for a file that does
        // not exist, so an unreadable one taken for missing could be overwritten.
        if (e.code() == std::errc::no_such_file_or_directory) return std::nullopt;
        throw;
    }
}

void _write(const fs::path& file, std::string_view bytes) {
    platform::write_atomic(file, bytes, TEMP_SUFFIX);
}

std::string _error_line(const std::string& relative, const std::system_error& error) {
    return relative + ": " + fs_failure(error);
}

// A path made absolute and spelled the way Windows compares paths: "\" separators, no trailing one,
// letter case ignored.
std::string _compare_form(const fs::path& path) {
    // Works on the text alone and does not resolve links. On Windows, "C:/Games/Client/" and
    // "c:\games\client" both end as c:\games\client. A path that cannot be made absolute is
    // compared as given.
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) absolute = path;
    std::string text = utf8_of(absolute.lexically_normal());
    std::replace(text.begin(), text.end(), '/', '\\');
    while (text.size() > 1 && text.back() == '\\') text.pop_back();
    return lower_name(text);
}

// The install folder as the record names it: absolute, so that a later release finds the same folder
// whatever the working folder is then.
std::string _root_text(const fs::path& install_root) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(install_root, ec);
    return utf8_of(ec ? install_root : absolute.lexically_normal());
}

// A string is taken as its bytes. Anything else that a hand-edited record holds becomes its JSON
// text, so the number 5 turns into the line "5".
std::string _stored_text(const Value& value) {
    if (const std::string* text = value.text()) return bytes_from_text(*text);
    return dump_json(value);
}

// The intent record: every old entry, and for each plan the old claims with the new ones laid over.
Ownership _intent(const fs::path& install_root, const Ownership& record,
                  const std::vector<std::pair<std::string, EngagePlan>>& plans) {
    // Starting from the old files keeps the claims of characters without a plan, whose folder is
    // gone or whose file could not be read.
    Ownership intent{"", record.files};
    for (const auto& [relative, plan] : plans) {
        FileEntry merged;
        if (auto old = record.files.find(relative); old != record.files.end()) merged = old->second;
        // Claims that the plan no longer has stay until the final record: old claims on a and b
        // with a plan for b and c give a, b and c, with the lines of b taken from the plan.
        for (const auto& [key, lines] : plan.entry.owned) merged.owned[key] = lines;
        merged.created = merged.created || plan.entry.created;
        if (merged.created || !merged.owned.empty()) intent.files[relative] = std::move(merged);
    }
    // A record that claims no file names no folder, so that nothing to own costs no save.
    if (!intent.files.empty()) intent.root = _root_text(install_root);
    return intent;
}

}  // namespace

// This spelling is the key of Ownership::files, such as WTF/Account/A/R/C/AddOns.txt, so engage
// finds an old entry only when the spelling agrees, letter case included.
std::string detail::rel(const fs::path& root, const fs::path& path) {
    const std::u8string text = path.lexically_relative(root).generic_u8string();
    return std::string(text.begin(), text.end());
}

bool detail::same_root(std::string_view a, std::string_view b) {
    // An empty root matches nothing. engage therefore releases a record that has files but no
    // root; full then refuses its paths, and the record ends up empty.
    if (a.empty() || b.empty()) return false;
    return _compare_form(path_from_utf8(a)) == _compare_form(path_from_utf8(b));
}

std::optional<fs::path> detail::full(std::string_view root, std::string_view relative) {
    if (root.empty()) return std::nullopt;
    std::error_code ec;
    const fs::path base = fs::absolute(path_from_utf8(root), ec).lexically_normal();
    if (ec) return std::nullopt;
    fs::path joined = base;
    // Appending a piece that is itself an absolute path replaces what was joined so far, and ".."
    // steps back. Both are judged after normalising, by the component comparison below.
    for (std::size_t start = 0;;) {
        const std::size_t end = relative.find('/', start);
        joined /= path_from_utf8(relative.substr(start, end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    joined = fs::absolute(joined, ec).lexically_normal();
    if (ec) return std::nullopt;
    // Inside {root}\WTF\Account, compared component by component without regard to letter case
    // (another drive differs in its first component), then exactly {account}\{realm}\{character}\AddOns.txt.
    const fs::path account = (base / "WTF" / "Account").lexically_normal();
    std::vector<std::string> want, have;
    for (const fs::path& part : account)
        if (!part.empty()) want.push_back(_compare_form(part));
    for (const fs::path& part : joined)
        if (!part.empty()) have.push_back(utf8_of(part));
    // On Windows the root C:\Games gives the components C:, \, Games, WTF and Account. That is
    // five, so the file must have nine.
    if (have.size() != want.size() + 4) return std::nullopt;
    // _compare_form makes a lone component absolute against the working folder, but it does so on
    // both sides, so equal names still compare equal.
    for (std::size_t i = 0; i < want.size(); ++i)
        if (_compare_form(path_from_utf8(have[i])) != want[i]) return std::nullopt;
    for (std::size_t i = want.size(); i < have.size(); ++i)
        if (have[i] == "." || have[i] == "..") return std::nullopt;
    // Offsets 1 and 2 are the realm and the character. The account at offset 0 is not tested, just
    // as character_dirs does not skip that name among the accounts.
    if (lower_name(have[want.size() + 1]) == SAVED_VARIABLES ||
        lower_name(have[want.size() + 2]) == SAVED_VARIABLES)
        return std::nullopt;
    if (lower_name(have.back()) != "addons.txt") return std::nullopt;
    return joined;
}

std::vector<fs::path> character_dirs(const fs::path& install_root) {
    std::vector<fs::path> out;
    for (const fs::path& account : _folders(platform::any_case(install_root, "WTF/Account"), false))
        for (const fs::path& realm : _folders(account, true))
            for (fs::path& character : _folders(realm, true)) out.push_back(std::move(character));
    return out;
}

// Drops what has the wrong shape at the smallest level it can: the whole record without a "files"
// object, one file without an "owned" object, one name whose lines are not an array.
Ownership clean_ownership(const Value& stored) {
    Ownership out;
    const Value* files = stored.find("files");
    if (!stored.object() || !files || !files->object()) return out;
    for (const auto& [relative, value] : *files->object()) {
        const Value* owned = value.find("owned");
        if (!value.object() || !owned || !owned->object()) continue;
        FileEntry entry;
        const Value* created = value.find("created");
        entry.created = created && truthy(*created);
        for (const auto& [name, lines] : *owned->object()) {
            if (!lines.array()) continue;
            std::vector<std::string>& displaced = entry.owned[lower_name(bytes_from_text(name))];
            displaced.clear();  // Of two names differing in letter case only, the later one wins.
            for (const Value& line : *lines.array()) displaced.push_back(_stored_text(line));
        }
        out.files[bytes_from_text(relative)] = std::move(entry);
    }
    // A root that is missing or not a string stays empty, which makes release drop the record's
    // files without touching them.
    const Value* root = stored.find("root");
    if (root && root->text()) out.root = bytes_from_text(*root->text());
    return out;
}

// clean_ownership reads the same member names back, so a name changed here must change there too,
// or the stored claims are lost.
Value to_value(const Ownership& record) {
    Object files;
    for (const auto& [relative, entry] : record.files) {
        Object owned;
        for (const auto& [key, lines] : entry.owned) {
            Array displaced;
            for (const std::string& line : lines) displaced.emplace_back(text_from_bytes(line));
            owned.emplace_back(text_from_bytes(key), std::move(displaced));
        }
        files.emplace_back(text_from_bytes(relative),
                           Object{{"created", entry.created}, {"owned", std::move(owned)}});
    }
    return Object{{"root", text_from_bytes(record.root)}, {"files", std::move(files)}};
}

std::pair<Ownership, ValveReport> release(const Ownership& record, const SaveOwnership& save) {
    ValveReport report;
    report.on = false;
    // Starts empty and takes in only entries whose file failed. An entry therefore leaves the
    // record once its file is handled, is found missing or has its path refused.
    Ownership next;
    for (const auto& [relative, entry] : record.files) {
        // A path the guard refuses is dropped unread: a hand-edited record never names another file.
        const std::optional<fs::path> file = detail::full(record.root, relative);
        if (!file) continue;
        try {
            const std::optional<std::string> bytes = _read(*file);
            if (bytes) {
                ReleasePlan plan = detail::release_content(*bytes, entry);
                // When the plan asks for neither a deletion nor a write, the file stays as it is
                // and is not reported as changed, but the claim on it still ends.
                if (plan.action == ReleasePlan::Action::Delete) {
                    fs::remove(*file);
                    report.changed.push_back(relative);
                } else if (plan.action == ReleasePlan::Action::Write) {
                    _write(*file, plan.content);
                    report.changed.push_back(relative);
                }
            }
        } catch (const std::system_error& e) {
            report.errors.push_back(_error_line(relative, e));
            next.files.emplace(relative, entry);  // Kept for the next release.
        }
    }
    // A full release thus returns a record equal to a default Ownership, with no root.
    if (!next.files.empty()) next.root = record.root;
    // Saved after the files, so a stop in between leaves the old record stored, which still claims
    // lines already given back.
    if (save && next != record) save(next);
    return {std::move(next), std::move(report)};
}

std::pair<Ownership, ValveReport> engage(const fs::path& install_root, const Ownership& given,
                                         const SaveOwnership& save,
                                         const std::optional<ShippedMap>& shipped) {
    ValveReport report;
    report.on = true;
    Ownership record = given;
    // The valve never holds lines in two install folders at once.
    if (!record.files.empty() && !detail::same_root(record.root, utf8_of(install_root))) {
        auto [released, release_report] = release(record, save);
        // Their paths are relative to the previous install folder, which is named with them.
        for (const std::string& line : release_report.errors)
            report.errors.push_back("in the previous install folder " + record.root + ", " + line);
        if (!released.files.empty()) {
            report.errors.push_back(std::string(PREVIOUS_INSTALL));
            return {std::move(released), std::move(report)};
        }
        record = std::move(released);
    }
    ShippedMap map;
    bool complete = true;
    if (shipped) {
        map = *shipped;
    } else {
        Discovery discovery = shipped_addons(install_root);
        map = std::move(discovery.shipped);
        complete = discovery.errors.empty();
        report.errors.insert(report.errors.end(), discovery.errors.begin(), discovery.errors.end());
    }
    for (const auto& [key, spelling] : map) report.shipped.push_back(spelling);

    std::vector<std::pair<std::string, EngagePlan>> plans;
    for (const fs::path& character : character_dirs(install_root)) {
        ++report.characters;
        const fs::path file = platform::any_case(character, ADDONS_TXT);
        const std::string relative = detail::rel(install_root, file);
        const auto old = record.files.find(relative);
        try {
            EngagePlan plan = detail::engage_content(
                _read(file), map, old == record.files.end() ? FileEntry{} : old->second, complete);
            for (const std::string& addon : plan.player_disabled)
                report.player_disabled.push_back(relative + ": " + addon);
            plans.emplace_back(relative, std::move(plan));
        } catch (const std::system_error& e) {
            report.errors.push_back(_error_line(relative, e));
        }
    }
    std::sort(plans.begin(), plans.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    // Saved before any file is written: should the launcher stop half-way, the stored record claims at
    // least every line the valve may have written, and a claim on an unwritten line does no harm.
    const Ownership intent = _intent(install_root, record, plans);
    if (save && intent != record) save(intent);

    Ownership final_record{_root_text(install_root), record.files};
    for (auto& [relative, plan] : plans) {
        if (plan.content) {
            try {
                _write(install_root / path_from_utf8(relative), *plan.content);
                report.changed.push_back(relative);
            } catch (const std::system_error& e) {
                report.errors.push_back(_error_line(relative, e));
                continue;  // The old entry, or its absence, stays.
            }
        }
        if (plan.entry.created || !plan.entry.owned.empty())
            final_record.files[relative] = std::move(plan.entry);
        else
            final_record.files.erase(relative);
    }
    if (final_record.files.empty()) final_record.root.clear();
    if (save && final_record != intent) save(final_record);
    return {std::move(final_record), std::move(report)};
}

std::pair<Ownership, ValveReport> reconcile(const fs::path& install_root, bool on, const Value& stored,
                                            const SaveOwnership& save,
                                            const std::optional<ShippedMap>& shipped) {
    const Ownership record = clean_ownership(stored);
    return on ? engage(install_root, record, save, shipped) : release(record, save);
}

}  // namespace vtl::core::guards
