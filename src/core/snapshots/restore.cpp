/*
 * Puts a stored snapshot back into a WTF tree, and tells what a snapshot holds and how it differs
 * from the tree. restore() checks its input and reads the stored copies into memory, has take()
 * record the present tree, and then, under the store lock, writes the files that differ and
 * removes those the snapshot lacks. A Scope becomes a lower-cased path prefix which the writing
 * and the removing both test, so files outside it are left alone. Paths are compared in ASCII
 * lower case, but written with the spelling of the record.
 */
#include "core/snapshots/restore.h"

#include <algorithm>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "base/errors.h"
#include "base/text.h"
#include "core/settings/config.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/tree.h"

namespace vtl::core::snapshots {
namespace {

namespace fs = std::filesystem;

// The scope as a path prefix below WTF, lower-cased the way the client compares names; empty: everything.
std::string _prefix(const Scope& scope) {
    if (scope.account.empty()) return {};
    std::string prefix = "account/";
    prefix += ascii_lower(scope.account);
    // Testing the character alone is enough, because check_scope() refuses a character without its
    // realm and a realm without its character.
    if (!scope.character.empty()) {
        prefix += '/';
        prefix += ascii_lower(scope.realm);
        prefix += '/';
        prefix += ascii_lower(scope.character);
    }
    return prefix;
}

// The slash after the prefix is part of the test: with "account/bob", the path
// "Account/Bobby/a.wtf" agrees in its first 11 characters but goes on with "b", so it is outside.
// The scope's folder itself, with nothing below it, does not count as inside.
bool _in_scope(std::string_view path, const std::string& prefix) {
    if (prefix.empty()) return true;
    const std::string lower = ascii_lower(path);
    return lower.size() > prefix.size() && lower.compare(0, prefix.size(), prefix) == 0 &&
           lower[prefix.size()] == '/';
}

// The name becomes one part of a path prefix, so separators, drive colons, wildcards and control
// characters are refused. The cast to unsigned char keeps UTF-8 bytes from 0x80 up from looking
// negative, and so smaller than 32, where char is signed.
bool _plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.size() <= 255 &&
           name.find_first_of("/\\:*?\"<>|") == std::string_view::npos &&
           std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 32; });
}

// True when no folder between `wtf` and the file (WTF itself included) is a link: writing through one
// would put the player's file somewhere else.
bool _no_link_on_the_way(const fs::path& wtf, std::string_view rel) {
    if (platform::is_link_or_junction(wtf)) return false;
    fs::path at = wtf;
    const std::vector<std::string> parts = path_parts(rel);
    // The last part is the file itself, so a link standing in the file's own place is refused too.
    for (std::size_t i = 0; i < parts.size(); ++i) {
        at /= path_from_utf8(parts[i]);
        if (platform::is_link_or_junction(at)) return false;
    }
    return true;
}

// Removes the folders left empty between `folder` and the scope's own folder (which stays).
void _remove_empty(const fs::path& wtf, fs::path folder, std::size_t keep_depth) {
    std::error_code ec;
    for (;;) {
        const fs::path rel = folder.lexically_relative(wtf);
        const auto depth = static_cast<std::size_t>(std::distance(rel.begin(), rel.end()));
        // Depth counts parts below WTF: for the scope "account/bob" keep_depth is 2, so
        // Account/Bob/SavedVariables (3) may go while Account/Bob (2) stays. With the whole tree
        // it is 0, and the "." test stops the climb at WTF itself.
        if (rel.empty() || rel == "." || depth <= keep_depth) return;
        if (!fs::is_empty(folder, ec) || ec || !fs::remove(folder, ec)) return;
        folder = folder.parent_path();
    }
}

}  // namespace

void check_scope(const Scope& scope) {
    for (const std::string* name : {&scope.account, &scope.realm, &scope.character})
        if (!name->empty() && !_plain_name(*name))
            throw SnapshotError(*name +
                                " is not the name of an account, realm or character. "
                                "Choose one from the list.");
    if (scope.account.empty() && (!scope.realm.empty() || !scope.character.empty()))
        throw SnapshotError("A realm or character needs its account. Choose one from the list.");
    // Together with the test above this leaves three forms: nothing, an account alone, or all
    // three names. _prefix() relies on that.
    if (scope.realm.empty() != scope.character.empty())
        throw SnapshotError(
            "A character needs its realm, and a realm its character. Choose one from the list.");
}

std::vector<std::string> path_parts(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The loop runs once more when start equals the size, which gives "a/" its empty last part. An
    // empty path therefore has one empty part, not none.
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool in_scope(std::string_view path, const Scope& scope) { return _in_scope(path, _prefix(scope)); }

std::string scope_text(const Scope& scope) {
    if (scope.account.empty()) return "the game's settings";
    if (scope.character.empty()) return "the account " + scope.account;
    return scope.character + " of " + scope.realm;
}

Contents contents(const Snapshot& snapshot) {
    std::set<std::string> accounts, characters;
    for (const FileEntry& e : snapshot.files) {
        const std::vector<std::string> parts = path_parts(e.path);
        // A file needs a folder below Account to name an account: "Account/NAME/x.wtf" counts,
        // "Account/x.wtf" does not.
        if (parts.size() < 3 || ascii_lower(parts[0]) != "account") continue;
        accounts.insert(parts[1]);
        // Account/{name}/{realm}/{character}/{file}; Account/{name}/SavedVariables holds the account's own.
        if (parts.size() >= 5 && ascii_lower(parts[2]) != "savedvariables")
            characters.insert(parts[1] + "/" + parts[2] + "/" + parts[3]);
    }
    return {{accounts.begin(), accounts.end()}, {characters.begin(), characters.end()}};
}

std::size_t differences(const Snapshot& snapshot, const std::vector<FileEntry>& now) {
    std::map<std::string, std::string> then;
    for (const FileEntry& e : snapshot.files) then[ascii_lower(e.path)] = e.sha256;
    std::size_t count = 0;
    for (const FileEntry& e : now) {
        const auto match = then.find(ascii_lower(e.path));
        if (match == then.end()) {
            ++count;
            continue;
        }
        if (match->second != e.sha256) ++count;
        // Matched entries are erased, so what is left at the end is what the tree no longer has.
        // With a and b in the snapshot, and a changed and a new c in the tree, the count is 1 + 1
        // and the b left over makes 3.
        then.erase(match);
    }
    return count + then.size();
}

Restored restore(const fs::path& store, const fs::path& install_root, std::string_view id, const Scope& scope,
                 std::uint64_t limit_bytes) {
    check_scope(scope);
    const std::optional<Snapshot> snapshot = find(store, id);
    if (!snapshot)
        throw SnapshotError(
            "That snapshot is no longer there or its record is damaged. Choose another snapshot.");
    if (platform::program_running(settings::game_exe(install_root)))
        throw SnapshotError("Close the game, then restore.");
    const std::string prefix = _prefix(scope);

    // Every stored copy is read and checked before anything changes; a damaged one is never written.
    Restored restored;
    // The bytes are kept in memory because take() below may prune the store, and that can remove
    // the very snapshot being restored.
    std::vector<std::pair<const FileEntry*, std::string>> wanted;
    std::set<std::string> kept;  // lower-cased paths the snapshot has inside the scope
    for (const FileEntry& e : snapshot->files) {
        if (!_in_scope(e.path, prefix)) continue;
        // The path is noted before its copy is read. A file with a damaged copy is thereby still
        // known to belong to the snapshot, and the removal below leaves the player's present one
        // in place.
        kept.insert(ascii_lower(e.path));
        if (auto bytes = read_object(store, e.sha256))
            wanted.emplace_back(&e, std::move(*bytes));
        else
            restored.skipped.push_back(e.path +
                                       ": its copy in the snapshot is damaged, so it was not restored.");
    }
    if (kept.empty())
        throw SnapshotError("That snapshot holds nothing for " + scope_text(scope) +
                            ". Choose another snapshot.");

    // The tree as it is now goes into a snapshot of its own first, so that the restore can be undone.
    const Taken undo = take(store, install_root, "restore", limit_bytes);
    restored.undo_id = undo.id;
    // A file that could not be read is not in the undo snapshot, so overwriting or removing it
    // could not be undone. The restore stops here, with the WTF tree still untouched.
    if (!undo.skipped.empty()) throw SnapshotError(undo.skipped.front() + " Close the game, then restore.");
    // The id is empty when WTF is missing or is a link. With no record of the present tree, every
    // wanted file is tried and none is removed.
    const std::optional<Snapshot> now = undo.id.empty() ? std::nullopt : find(store, undo.id);

    // Taken only now because take() locks the store itself, and the mutex inside is not recursive:
    // holding it across that call would block this thread on itself.
    const StoreLock lock = store_lock(store);
    const fs::path wtf = wtf_dir(install_root);
    std::map<std::string, std::string> current;  // lower-cased path: digest, of the tree now
    if (now)
        for (const FileEntry& e : now->files) current[ascii_lower(e.path)] = e.sha256;
    for (const auto& [entry, bytes] : wanted) {
        const auto there = current.find(ascii_lower(entry->path));
        // The digest in the undo snapshot already equals the wanted one, so the file is neither
        // written nor counted.
        if (there != current.end() && there->second == entry->sha256) continue;
        const fs::path target = wtf / path_from_utf8(entry->path);
        try {
            // Thrown inside the try so that a link ends up in `skipped` like a failed write, and
            // the remaining files still get their turn.
            if (!_no_link_on_the_way(wtf, entry->path))
                throw std::system_error(std::make_error_code(std::errc::too_many_symbolic_link_levels));
            fs::create_directories(target.parent_path());
            platform::write_atomic(target, bytes, ".vtltmp");
            ++restored.written;
        } catch (const std::exception&) {
            restored.skipped.push_back(utf8_of(target) +
                                       " could not be written. Close the game, then restore again.");
        }
    }
    // Files the snapshot did not have go, inside the scope only.
    const std::size_t keep_depth = path_parts(prefix).size() * !prefix.empty();
    if (now)
        for (const FileEntry& e : now->files) {
            if (!_in_scope(e.path, prefix) || kept.count(ascii_lower(e.path))) continue;
            const fs::path target = wtf / path_from_utf8(e.path);
            std::error_code ec;
            // symlink_status() does not follow a link, so only a real file is removed. One that
            // has gone since the undo snapshot is passed over without a sentence.
            if (!_no_link_on_the_way(wtf, e.path) || !fs::is_regular_file(fs::symlink_status(target, ec)))
                continue;
            if (fs::remove(target, ec)) {
                ++restored.removed;
                _remove_empty(wtf, target.parent_path(), keep_depth);
            } else {
                restored.skipped.push_back(utf8_of(target) +
                                           " could not be removed. Close the game, then restore again.");
            }
        }
    return restored;
}

}  // namespace vtl::core::snapshots
