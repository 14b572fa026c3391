/*
 * Puts an addon archive into the AddOns folder as an exchange that is undone when a step fails.
 * install_by_id first installs what the addon requires, install adds the download, and
 * install_archive does the work: it lists the ZIP's files, plans their destinations and checks all
 * paths before it takes the state lock. Under the lock the files are unpacked into a staging
 * folder, a journal is written, and Swap moves the old folders out and the new ones in. Saving the
 * state comes last, so the record changes only after the folders have.
 */
#include "core/addons/install.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <system_error>

#include "base/errors.h"
#include "base/text.h"
#include "core/addons/previous.h"
#include "core/addons/requires.h"
#include "core/addons/staging.h"
#include "core/addons/state.h"
#include "core/addons/zip_reader.h"
#include "core/archive/vtladdons.h"
#include "core/settings/config.h"
#include "platform/fs.h"
#include "platform/tree.h"

namespace vtl::core::addons {
namespace {

namespace fs = std::filesystem;

// Later steps split and compare on "/" alone. A member stored as Foo\Foo.toc has to become
// Foo/Foo.toc here, or safe_name would refuse it for its backslash.
std::string _slashes(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

// Empty parts are kept: "a//b" gives "a", "" and "b", and a trailing slash gives an empty last
// part. check_safe depends on this, because safe_name then refuses the empty part.
std::vector<std::string> _split(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        parts.emplace_back(
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) return parts;
        start = slash + 1;
    }
}

// Two names give ['A', 'B'], and no names give [].
std::string _quoted_list(const std::vector<std::string>& names) {
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", '" : "'") + names[i] + "'";
    return out + "]";
}

double _now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The archive as opened for one install: its file members (folders left out) with "/" names.
struct Contents {
    std::vector<ZipMember> files;
    // The numbers index `files`, not the ZIP's own member list, which also counts folders.
    std::map<std::string, std::size_t> by_name;  // the first member of each name
};

Contents _contents(const ZipReader& zip, const Entry& entry, const Limits& limits) {
    const auto& members = zip.members();
    // Folder members count towards this limit too, as they are dropped only in the loop below.
    if (members.size() > limits.members)
        throw AddonError(entry.id + ": the archive holds " + std::to_string(members.size()) +
                         " members, more than the " + std::to_string(limits.members) +
                         " an addon may have, so it is not installed.");
    Contents contents;
    std::uint64_t unpacked = 0;
    for (const ZipMember& member : members) {
        ZipMember file = member;
        file.name = _slashes(file.name);
        if (file.link)
            throw AddonError(entry.id + ": the archive holds a symbolic link (" + file.name +
                             "), which is never installed.");
        // Nothing is lost with the folder members, since _write creates the parents each file
        // needs; only a folder that is empty in the archive does not appear. The link test stands
        // before this line so that a link whose name ends in a slash is refused too.
        if (file.name.ends_with('/')) continue;
        // Adds up the sizes the archive states, so an archive that is too large is refused before
        // any of its files is unpacked.
        unpacked += file.size;
        if (unpacked > limits.unpacked)
            throw AddonError(entry.id + ": the archive unpacks to more than the " +
                             std::to_string(limits.unpacked) +
                             " bytes an addon may take, so it is not installed.");
        // Has to come before push_back, while the current size is still the index this file will
        // get. A repeated name keeps its first index here; both files stay in the list, and
        // check_safe later refuses the archive for them.
        contents.by_name.try_emplace(file.name, contents.files.size());
        contents.files.push_back(std::move(file));
    }
    return contents;
}

AddonError _first_party(const std::string& id, const std::string& name) {
    return AddonError(id + ": " + name +
                      " is the name of one of the realm's own addons, which come only with the game's files, "
                      "so it is not installed from the catalogue.");
}

// A catalogue entry that claims a first-party name is refused before anything is downloaded.
void _refuse_first_party(const Entry& entry) {
    if (core::archive::is_vantorel_addon(entry.id)) throw _first_party(entry.id, entry.id);
    for (const std::string& folder : entry.folders)
        if (core::archive::is_vantorel_addon(folder)) throw _first_party(entry.id, folder);
}

// The layout items to install: the entry's `folders` filter and the refusal of the game's modules.
Layout _chosen(Layout layout, const Entry& entry) {
    if (layout.empty()) throw AddonError(entry.id + ": no .toc file in the archive, so it is not an addon");
    if (!entry.folders.empty()) {
        // Names are compared exactly, so a folder that differs from the entry's only in case is
        // dropped here and reported as missing below.
        std::erase_if(layout, [&](const LayoutItem& item) {
            return std::find(entry.folders.begin(), entry.folders.end(), item.name) == entry.folders.end();
        });
        std::vector<std::string> missing;
        for (const std::string& folder : entry.folders)
            if (std::none_of(layout.begin(), layout.end(),
                             [&](const LayoutItem& item) { return item.name == folder; }))
                missing.push_back(folder);
        // The entry may name the same folder twice; sorting brings repeats together so that unique
        // can remove them from the message.
        std::sort(missing.begin(), missing.end());
        missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
        if (!missing.empty())
            throw AddonError(entry.id + ": expected " + _quoted_list(missing) + " in the archive");
    }
    // Runs after the filter, so a forbidden folder stops the install only if it would really be
    // installed. With no `folders` in the entry, the whole layout is judged.
    for (const LayoutItem& item : layout) {
        if (detail::is_blizzard(item.name))
            throw AddonError(entry.id + ": refuses to overwrite a Blizzard module");
        if (core::archive::is_vantorel_addon(item.name)) throw _first_party(entry.id, item.name);
    }
    return layout;
}

// Gives each file at most one destination; a file that lies in no layout item's folder gets none
// and is left out of the install.
std::vector<detail::Move> _moves(const Contents& contents, const Layout& layout) {
    std::vector<detail::Move> moves;
    for (std::size_t i = 0; i < contents.files.size(); ++i) {
        const std::string& name = contents.files[i].name;
        // The break at the end lets the first matching item win, so the order of the layout
        // decides when one item's folder lies inside another's.
        for (const LayoutItem& item : layout) {
            // With the item folder "Pack/Foo" and the name "Foo", the file "Pack/Foo/a/b.lua"
            // leaves "/a/b.lua" and goes to "Foo/a/b.lua". "Pack/FooBar/x.lua" has the same start
            // but no slash after it, so it does not match. An item with an empty folder takes the
            // whole archive.
            std::string rest;
            if (item.folder.empty())
                rest = name;
            else if (name == item.folder)
                rest.clear();
            else if (name.starts_with(item.folder) && name[item.folder.size()] == '/')
                rest = name.substr(item.folder.size());
            else
                continue;
            // Removes the slash left over from the folder part. When nothing else remains, the
            // destination is the item's name alone.
            const std::size_t first = rest.find_first_not_of('/');
            rest.erase(0, first == std::string::npos ? rest.size() : first);
            moves.push_back(detail::Move{i, rest.empty() ? item.name : item.name + "/" + rest});
            break;
        }
    }
    return moves;
}

// The archive's files that no move installs and that name a place in the game's Interface folder other
// than AddOns: the player is told they were not installed.
std::vector<std::string> _outside_addons(const Contents& contents, const std::vector<detail::Move>& moves) {
    // Indexed like contents.files, as Move::member is, so files can be told apart without
    // comparing names.
    std::vector<bool> moved(contents.files.size(), false);
    for (const detail::Move& move : moves) moved[move.member] = true;
    std::vector<std::string> outside;
    for (std::size_t i = 0; i < contents.files.size(); ++i) {
        if (moved[i]) continue;
        const std::string lower = ascii_lower(contents.files[i].name);
        // "interface/" has 10 characters, hence the offset. "Pack/Interface/Icons/a.blp" matches
        // at 5, follows a slash and continues with "icons/", so it is listed. "MyInterface/a"
        // fails the test for a preceding slash, and "Interface/AddOns/a" is followed by "addons/".
        // The search goes on after a miss because the word may occur again deeper in the path.
        for (std::size_t at = lower.find("interface/"); at != std::string::npos;
             at = lower.find("interface/", at + 1))
            if ((at == 0 || lower[at - 1] == '/') && lower.compare(at + 10, 7, "addons/") != 0) {
                outside.push_back(contents.files[i].name);
                break;
            }
    }
    return outside;
}

// Repeats have to go: the swap moves each of these folders in once, and a second move of the same
// name would find nothing left in the staging folder.
std::vector<std::string> _top_folders(const Layout& layout) {
    std::vector<std::string> top;
    for (const LayoutItem& item : layout) top.push_back(item.name);
    std::sort(top.begin(), top.end());
    top.erase(std::unique(top.begin(), top.end()), top.end());
    return top;
}

// Refusals that depend on what is already in the AddOns folder and the state.
void _check_neighbours(const std::vector<std::string>& top, const fs::path& addons, const State& state,
                       const std::string& id) {
    // The answers hold only while the state lock is held; without it another install could claim a
    // folder between this check and the swap.
    for (const std::string& folder : top) {
        const std::string lowered = lower_name(folder);
        if (lowered == STAGING)
            throw AddonError(id + ": the folder name " + folder + " is reserved for the launcher's own use.");
        for (const auto& [other, record] : state) {
            // The addon's own record is no obstacle, otherwise an installed addon could not be
            // updated.
            if (other == id) continue;
            for (const std::string& theirs : record.folders)
                if (lower_name(theirs) == lowered)
                    throw AddonError(id + ": the folder " + folder + " belongs to the addon " + record.name +
                                     ", so it is not replaced.");
        }
        if (platform::is_link_or_junction(addons / path_from_utf8(folder)))
            throw AddonError(
                id + ": " + folder +
                " in the AddOns folder is a link, which is never written through. Remove it, then try "
                "again.");
        // A folder of that name that this addon's record does not name is the player's own.
        std::error_code ec;
        const auto mine = state.find(id);
        // Compared in lowered form, because a folder recorded as "foo" is the same folder on
        // Windows when the new archive calls it "Foo".
        const bool recorded = mine != state.end() &&
                              std::any_of(mine->second.folders.begin(), mine->second.folders.end(),
                                          [&](const std::string& own) { return lower_name(own) == lowered; });
        // symlink_status looks at the entry itself and not at what it points to, so a link whose
        // target is gone still counts as something in the way.
        if (!recorded && fs::exists(fs::symlink_status(addons / path_from_utf8(folder), ec)))
            throw AddonError(
                "A folder named " + folder +
                " that Vantorel did not install is in the AddOns folder. Move it away, then install "
                "again.");
    }
}

void _write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed explicitly because buffered bytes may be written only now. A failure such as a full
    // disk sets the stream's error state, which the next test sees; in the destructor it would go
    // unnoticed.
    if (out) out.close();
    if (!out)
        throw std::system_error(std::make_error_code(std::errc::io_error), "cannot write " + utf8_of(path));
}

// Writes every move below `root`; returns the destinations in the order written.
std::vector<std::string> _write(const ZipReader& zip, const Contents& contents,
                                const std::vector<detail::Move>& moves, const fs::path& root) {
    std::vector<std::string> written;
    written.reserve(moves.size());
    for (const detail::Move& move : moves) {
        const fs::path target = root / path_from_utf8(move.destination);
        // The archive's folder members were left out, so the folders are made from the paths of
        // the files.
        fs::create_directories(target.parent_path());
        _write_file(target, zip.read(contents.files[move.member]));
        written.push_back(move.destination);
    }
    return written;
}

// Swaps the staged version in: the previous folders recorded for this addon go to staging/old, then the
// new ones come in. Undone step by step when any step fails.
class Swap {
public:
    Swap(fs::path addons, fs::path staging) : m_addons(std::move(addons)), m_staging(std::move(staging)) {}

    // A folder that does not exist is passed over, not treated as an error. Because of this the
    // caller may list a folder twice or list one that was never there.
    void move_out(const std::string& folder) {
        const fs::path at = m_addons / path_from_utf8(folder);
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(at, ec))) return;
        fs::create_directories(m_staging / "old");
        platform::rename_entry(at, m_staging / "old" / path_from_utf8(folder));
        // Noted only after the rename succeeded, so undo reverses exactly the moves that took
        // place. move_in keeps to the same order.
        m_out.push_back(folder);
    }

    // Expects the place in AddOns to be free, so all calls of move_out have to come before the
    // first call of this.
    void move_in(const std::string& folder) {
        platform::rename_entry(m_staging / "new" / path_from_utf8(folder), m_addons / path_from_utf8(folder));
        m_in.push_back(folder);
    }

    /// Puts the previous version back; best effort, never throws.
    void undo() noexcept {
        // The new folders go first, because an old folder can return only when its name is free
        // again.
        for (auto it = m_in.rbegin(); it != m_in.rend(); ++it)
            platform::remove_tree(m_addons / path_from_utf8(*it));
        for (auto it = m_out.rbegin(); it != m_out.rend(); ++it) {
            try {
                platform::rename_entry(m_staging / "old" / path_from_utf8(*it),
                                       m_addons / path_from_utf8(*it));
            } catch (...) {  // It stays in the staging folder, which is then kept.
                // The staging folder now holds a previous folder that could not be put back. The
                // caller must ask keep_staging() before deleting it, or that version would be
                // lost.
                m_keep = true;
            }
        }
        m_in.clear();
        m_out.clear();
    }

    bool keep_staging() const noexcept { return m_keep; }

private:
    fs::path m_addons, m_staging;
    // The folders whose moves succeeded, in the order they were made; undo walks both lists
    // backwards.
    std::vector<std::string> m_out, m_in;
    bool m_keep = false;
};

// The archive matched its digest, so the realm published it this way: trying again cannot help.
AddonError _unreadable(const Entry& entry, const ArchiveError& e) {
    return AddonError(shown_name(entry) + " was not installed. " + e.what() + " Tell the realm.");
}

AddonError _in_use(const std::string& id, const std::string& folder) {
    return AddonError(
        id + ": the folder " + folder +
        " could not be replaced because something has a file in it open. Close the game completely, "
        "then try again.");
}

}  // namespace

namespace detail {

void check_safe(const std::vector<Move>& moves, const fs::path& addons, std::string_view id) {
    const std::string who(id);
    // Made absolute and normalised once, so that the targets below can be compared with it as
    // text, without touching the disk.
    const fs::path base = fs::absolute(addons).lexically_normal();
    std::map<std::string, std::string> files, folders;  // lower-cased -> as planned
    for (const Move& move : moves) {
        const std::string& rel = move.destination;
        const std::vector<std::string> parts = _split(rel);
        if (rel.empty() || rel.starts_with('/') ||
            std::any_of(parts.begin(), parts.end(), [](const std::string& part) { return !safe_name(part); }))
            throw AddonError(who + ": unsafe path in archive: " + rel);
        // A second test that does not depend on the part names: the joined path is normalised and
        // must still lie below the base. A relative path that is empty or begins with ".." means
        // that it left.
        const fs::path target = (base / path_from_utf8(rel)).lexically_normal();
        const fs::path inside = target.lexically_relative(base);
        if (inside.empty() || inside.is_absolute() || *inside.begin() == "..")
            throw AddonError(who + ": archive escapes the addons folder: " + rel);
        // Windows compares names without regard to case: two destinations that differ only in case, or a
        // file where another destination needs a folder, would overwrite each other.
        const std::string lowered = lower_name(rel);
        // After the file "Foo/a", the destination "foo/A" clashes through `files`, and
        // "Foo/a/b.lua" clashes because its parent "foo/a" is a file. In the opposite order,
        // "Foo/a/b.lua" has entered "foo" and "foo/a" in `folders`, where the later file "Foo/a"
        // is found.
        std::string clash;
        if (auto found = files.find(lowered); found != files.end()) clash = found->second;
        if (auto found = folders.find(lowered); found != folders.end()) clash = found->second;
        for (std::size_t slash = lowered.find('/'); clash.empty() && slash != std::string::npos;
             slash = lowered.find('/', slash + 1))
            if (auto found = files.find(lowered.substr(0, slash)); found != files.end())
                clash = found->second;
        if (!clash.empty())
            throw AddonError(who + ": the archive holds both " + clash + " and " + rel +
                             ", which would overwrite each other on Windows.");
        // Entered only after the checks, or each destination would clash with itself. For a folder
        // several files share, emplace keeps the first, which is the one a later message names.
        files.emplace(lowered, rel);
        for (std::size_t slash = lowered.find('/'); slash != std::string::npos;
             slash = lowered.find('/', slash + 1))
            folders.emplace(lowered.substr(0, slash), rel);
    }
}

}  // namespace detail

Value to_json(const InstallResult& result) {
    Object out{{"id", result.id},
               {"folders", Array(result.folders.begin(), result.folders.end())},
               {"files", static_cast<std::int64_t>(result.files)}};
    // Both lists are left out when empty, so a reader must take a missing key as an empty list.
    if (!result.required.empty())
        out.emplace_back("required", Array(result.required.begin(), result.required.end()));
    if (!result.not_installed.empty())
        out.emplace_back("not_installed", Array(result.not_installed.begin(), result.not_installed.end()));
    return out;
}

InstallResult install(const fs::path& install_root, const Entry& entry, const Progress& progress,
                      const InstallOptions& options) {
    if (!settings::installed(install_root)) throw AddonError(std::string(NO_GAME));
    // Asked before the download, so that a refused entry costs no traffic.
    _refuse_first_party(entry);
    const std::string archive = download(entry, progress, options.download);
    return install_archive(install_root, entry, archive, options);
}

InstallResult install_by_id(const fs::path& install_root, std::string_view addon_id,
                            const InstallOptions& options) {
    if (!settings::installed(install_root)) throw AddonError(std::string(NO_GAME));
    const std::vector<Entry> entries = checked_catalogue(options.source);
    const std::vector<Entry> order = install_order(entries, addon_id);
    // Read once for the whole loop. Each install below takes the lock and loads the state anew, so
    // this copy serves only to decide what may be skipped.
    const State state = load_state();
    std::vector<std::string> required;
    // The last entry of the order is the addon asked for and is installed after the loop. Writing
    // i + 1 < size avoids the unsigned wrap that size - 1 would give for an empty list.
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
        if (state.count(order[i].id)) continue;
        // Only an AddonError gets the sentence about the required addon; other errors pass
        // unchanged. Required addons installed before the failure stay installed, since each
        // install is complete in itself.
        try {
            install(install_root, order[i], {}, options);
        } catch (const AddonError& e) {
            throw AddonError(shown_name(order.back()) + " was not installed, because " +
                             shown_name(order[i]) + ", which it requires, could not be: " + e.what());
        }
        required.push_back(order[i].id);
    }
    // Not compared with the state, unlike the required ones: asking for an addon that is already
    // recorded installs it again, which is how an update happens.
    InstallResult result = install(install_root, order.back(), {}, options);
    result.required = std::move(required);
    return result;
}

InstallResult install_archive(const fs::path& install_root, const Entry& entry, std::string_view archive,
                              const InstallOptions& options) {
    if (!settings::installed(install_root)) throw AddonError(std::string(NO_GAME));
    // Asked again although install has done so, because this function can also be called directly
    // with an archive.
    _refuse_first_party(entry);
    const fs::path addons = addons_dir(install_root);
    // An optional lets the reader be built inside the try block, where a broken archive is
    // reported, and still be used after it.
    std::optional<ZipReader> zip;
    try {
        zip.emplace(archive);
    } catch (const ArchiveError& e) {
        throw _unreadable(entry, e);
    }
    const Contents contents = _contents(*zip, entry, options.limits);
    // The names themselves are judged too, not only where the layout puts them: an archive naming a file
    // outside its own tree is hostile even where that file would be left out.
    std::vector<std::string> names;
    std::vector<detail::Move> as_named;
    // names.size() is read before the push_back, so each Move gets the index its file has in
    // contents.files. `names` keeps the same order.
    for (const ZipMember& file : contents.files) {
        as_named.push_back(detail::Move{names.size(), file.name});
        names.push_back(file.name);
    }
    detail::check_safe(as_named, addons, entry.id);
    // Lets plan_layout look into the archive by name without knowing the reader. With repeated
    // names it gets the first member, and an unknown name gives no value.
    const ReadEntry read = [&](std::string_view name) -> std::optional<std::string> {
        const auto found = contents.by_name.find(std::string(name));
        if (found == contents.by_name.end()) return std::nullopt;
        return zip->read(contents.files[found->second]);
    };
    const Layout layout = _chosen(plan_layout(names, read, options.ok), entry);
    const std::vector<detail::Move> moves = _moves(contents, layout);
    // The layout can rename folders and bring files together that lay apart in the archive, so the
    // final destinations are checked for clashes as well as the original names.
    detail::check_safe(moves, addons, entry.id);
    const std::vector<std::string> top = _top_folders(layout);

    // Everything up to here concerns the archive alone, so other holders of the lock are not kept
    // waiting for it. From here on it is held until the function returns.
    const auto lock = state_lock();
    recover(addons);  // What an interrupted install left behind.
    State state = load_state();
    fs::create_directories(addons);
    _check_neighbours(top, addons, state, entry.id);
    // Lies inside AddOns, so that the swap can rename whole folders in place of copying their
    // files.
    const fs::path staging = addons / std::string(STAGING);
    // Cleared first, so that no file from an earlier attempt can slip into the new version.
    platform::remove_tree(staging);
    std::vector<std::string> written;
    // The addon's folders in AddOns are still untouched here, so deleting the staging folder is
    // all the undoing a failure needs.
    try {
        written = _write(*zip, contents, moves, staging / "new");
    } catch (const ArchiveError& e) {
        platform::remove_tree(staging);
        throw _unreadable(entry, e);
    } catch (...) {
        platform::remove_tree(staging);
        throw;
    }

    // The swap: the previous version's folders move out, the new ones move in, and the state records it; the
    // journal lets recover() finish or undo it after a crash.
    Journal journal{entry.id,
                    {},
                    top,
                    Record{entry.name.empty() ? entry.id : entry.name, entry.version, top, written, _now()}};
    std::optional<Record> replaced;  // the version this install replaces, kept for a roll back
    if (auto found = state.find(entry.id); found != state.end()) {
        replaced = found->second;
        for (const std::string& folder : found->second.folders)
            if (detail::removable_folder(folder)) journal.old_folders.push_back(folder);
    }
    // The new names are added so that their places are certain to be free. With A and B recorded
    // and B and C new, the list is A, B, B, C: A and B move out, the second B and C are passed
    // over as absent, then B and C come in.
    journal.old_folders.insert(journal.old_folders.end(), top.begin(), top.end());
    // Runs before each move, before the save and before the final clean-up. An exception from the
    // hook inside the try block is handled like a failed step and undoes the swap.
    const auto step = [&] {
        if (options.before_swap_step) options.before_swap_step();
    };
    Swap swap(addons, staging);
    // Remembers the folder being moved, so that the handler can name it in its message.
    std::string current;
    try {
        // Has to be written before the first move: after a crash in between, recover() would
        // otherwise have nothing that tells it which folders belong where.
        write_journal(staging, journal);
        for (const std::string& folder : journal.old_folders) {
            step();
            swap.move_out(current = folder);
        }
        for (const std::string& folder : top) {
            step();
            swap.move_in(current = folder);
        }
        step();
        // Saved last inside the try block, so that a state that cannot be written also brings the
        // old folders back.
        state[entry.id] = journal.record;
        save_state(state);
    } catch (const std::system_error& e) {
        // undo comes before the clean-up because the old folders lie in the staging folder until
        // it has moved them back.
        swap.undo();
        if (!swap.keep_staging()) platform::remove_tree(staging);
        // These codes mean that the system refused access or found the entry busy, which the
        // player can mend by closing the game. Other system errors are passed on as they are.
        if (platform::is_refusal(e.code()) || e.code() == std::errc::device_or_resource_busy)
            throw _in_use(entry.id, current);
        throw;
    } catch (...) {
        swap.undo();
        if (!swap.keep_staging()) platform::remove_tree(staging);
        throw;
    }
    step();
    // Takes its copy from staging/old, so it has to run before the next line deletes that folder.
    // A first install replaces nothing and skips this.
    if (replaced) keep_previous(staging / "old", entry.id, *replaced);
    platform::remove_tree(staging);
    // The empty fourth member is the list of required addons, which install_by_id fills in
    // afterwards.
    return InstallResult{entry.id, top, written.size(), {}, _outside_addons(contents, moves)};
}

}  // namespace vtl::core::addons
