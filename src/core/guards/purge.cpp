/*
 * Compares the loose folders of Interface\AddOns with the addon names read from the install's
 * archives and clears away those that have a match. shipped_addons builds a map from lower-cased
 * folder name to shipped spelling, and purge looks each first-party folder up in it. A match is
 * renamed into the holding folder first and deleted there by sweep, which runs before and after
 * the moves. Failures are collected per folder, so one stuck copy does not stop the rest; they are
 * thrown together after the last sweep.
 */
#include "core/guards/purge.h"

#include <algorithm>
#include <ctime>
#include <system_error>
#include <utility>

#include "base/errors.h"
#include "base/text.h"
#include "core/archive/archives.h"
#include "core/archive/load_order.h"
#include "core/archive/vtladdons.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/names.h"
#include "platform/tree.h"

namespace vtl::core::guards {
namespace {

namespace fs = std::filesystem;

// The addon folder a listfile name marks: Interface\AddOns\{folder}\{folder}.toc, which is how the
// client tells an addon from any other folder.
std::optional<std::string> _toc_addon(std::string name) {
    std::replace(name.begin(), name.end(), '/', '\\');
    std::vector<std::string> segments;
    for (std::size_t start = 0;;) {
        const std::size_t end = name.find('\\', start);
        // On the last segment end is npos, so the count is huge and substr cuts it to the rest of
        // the name. Interface\AddOns\Foo\Foo.toc gives four segments.
        segments.push_back(name.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // The size test comes first, which makes the indexing here and below valid. A .toc deeper
    // inside an addon has more than four segments and marks nothing.
    if (segments.size() != 4 || lower_name(segments[0]) != "interface" || lower_name(segments[1]) != "addons")
        return std::nullopt;
    if (lower_name(segments[3]) != lower_name(segments[2]) + ".toc" ||
        !archive::is_vantorel_addon(segments[2]))
        return std::nullopt;
    return segments[2];
}

bool _lower_less(const std::string& a, const std::string& b) {
    const std::string la = lower_name(a), lb = lower_name(b);
    // Names that differ only in letter case fall back to their exact bytes, "Foo" before "foo", so
    // the order does not depend on how the folder was listed.
    return la != lb ? la < lb : a < b;
}

bool _entry_exists(const fs::path& path) {
    std::error_code ec;
    // symlink_status looks at the entry itself, so a link whose target is gone still counts as
    // existing.
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

std::string _stale_message(const std::vector<StaleCopyInUse::StuckFolder>& failures) {
    std::string names;
    // Stays true only while each reason is exactly "in use", the text purge stores for a refused
    // rename. With reasons "in use" for A and "permission denied" for B, the advice becomes "A: in
    // use; B: permission denied." instead of the hint to close a program.
    bool all_in_use = true;
    std::string pairs;
    for (const auto& [folder, reason] : failures) {
        names += (names.empty() ? "" : ", ") + folder;
        pairs += (pairs.empty() ? "" : "; ") + folder + ": " + reason;
        all_in_use = all_in_use && reason == "in use";
    }
    const std::string advice = all_in_use
                                   ? "Something has a file inside open - an editor, a file browser or a "
                                     "backup tool. Close it, then press Play again."
                                   : pairs + ".";
    return "An old copy of the Vantorel UI in Interface\\AddOns (" + names +
           ") would replace the one this client ships, and " + (failures.size() == 1 ? "it" : "they") +
           " could not be moved out of the way. " + advice;
}

struct Folder {
    std::string name;
    bool is_folder;
};

// The entries of Interface\AddOns, sorted by lower-cased name; no value when it cannot be listed.
std::optional<std::vector<Folder>> _addon_folders(const fs::path& addons) {
    std::error_code ec;
    fs::directory_iterator it(addons, ec);
    if (ec) return std::nullopt;
    std::vector<Folder> out;
    for (const fs::directory_entry& entry : it) {
        // An entry whose kind cannot be read answers false here, so purge passes over it instead
        // of failing.
        std::error_code kind_ec;
        out.push_back(
            {utf8_of(entry.path().filename()), fs::is_directory(entry.path(), kind_ec)});  // links followed
    }
    std::sort(out.begin(), out.end(),
              [](const Folder& a, const Folder& b) { return _lower_less(a.name, b.name); });
    return out;
}

}  // namespace

std::string fs_failure(const std::system_error& error) { return reason_of(error); }

Discovery shipped_addons(const fs::path& install_root) {
    Discovery out;
    const fs::path data = platform::any_case(install_root, "Data");
    for (const std::string& relative : archive::patch_archives(data)) {
        // Only band-V archives directly in Data carry the realm's addons; locale folders never do.
        if (relative.find('/') != std::string::npos) continue;
        const std::optional<archive::BandName> band = archive::band_of(relative);
        if (!band || band->letter != 'V') continue;
        // Three outcomes are told apart: an exception, no listfile, and a list that may be empty.
        // Only the first two add an error.
        std::optional<std::vector<std::string>> names;
        try {
            names = archive::read_listfile(data / path_from_utf8(relative));
        } catch (const ArchiveError& e) {
            out.errors.push_back(e.what());
            continue;
        }
        if (!names) {
            out.errors.push_back(relative + ": has no (listfile), so the addons inside it cannot be named");
            continue;
        }
        // try_emplace keeps the first spelling found, so a later archive naming the same folder in
        // other letter case changes nothing.
        for (const std::string& name : *names)
            if (std::optional<std::string> folder = _toc_addon(name))
                out.shipped.try_emplace(lower_name(*folder), std::move(*folder));
    }
    return out;
}

bool dev_mode(const fs::path& install_root) { return _entry_exists(install_root / DEV_MARKER); }

std::string detail::stamp(std::time_t when) {
    const std::tm local = platform::local_time(when);
    // The stamp takes 15 characters and a terminator for a four-digit year, well within the
    // buffer.
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

fs::path detail::purge_target(const fs::path& holding, std::string_view folder,
                              const std::function<std::string()>& stamp) {
    const std::string base(folder);
    fs::path target = holding / path_from_utf8(base + "." + stamp());
    // The number counts tries, not copies: each try asks for a new stamp, so the name that is
    // finally free may carry a later second than the first one.
    for (int n = 2; _entry_exists(target); ++n)
        target = holding / path_from_utf8(base + "." + stamp() + "." + std::to_string(n));
    return target;
}

std::string detail::purge_root_ready(const fs::path& holding) {
    const std::string label(PURGE_LABEL);
    try {
        // The sweep deletes everything inside the holding folder: a link in its place would turn that
        // deletion onto a folder outside the install, so the link goes first.
        if (platform::is_link_or_junction(holding)) platform::remove_link(holding);
        if (!_entry_exists(holding)) fs::create_directories(holding);
    } catch (const std::system_error& e) {
        return "could not make " + label + " (" + fs_failure(e) + ")";
    }
    std::error_code ec;
    // Checked again after the step above, because an existing plain file gets past it untouched. A
    // status that cannot be read also counts as no folder, so nothing is moved there.
    if (platform::is_link_or_junction(holding) || !fs::is_directory(fs::symlink_status(holding, ec)))
        return label + " is not a plain folder";
    return "";
}

std::size_t detail::sweep(const fs::path& holding) {
    if (platform::is_link_or_junction(holding)) {
        try {
            platform::remove_link(holding);
        } catch (const std::system_error&) {
            // Tried again at the next sweep; the link is never followed meanwhile.
        }
        return 0;
    }
    // Collects the paths before anything is deleted, since the standard leaves open what an
    // iterator shows of entries removed while it runs.
    const auto list = [&]() -> std::optional<std::vector<fs::path>> {
        std::error_code ec;
        fs::directory_iterator it(holding, ec);
        if (ec) return std::nullopt;
        std::vector<fs::path> entries;
        for (const fs::directory_entry& entry : it) entries.push_back(entry.path());
        return entries;
    };
    const std::optional<std::vector<fs::path>> before = list();
    if (!before) return 0;
    for (const fs::path& entry : *before) platform::remove_tree(entry);
    // Success is judged by listing again, not by what the single deletions report.
    const std::optional<std::vector<fs::path>> after = list();
    if (!after) return 0;
    if (after->empty()) {
        std::error_code ec;
        // Removes an empty folder only, so an entry that arrived since the listing keeps it in
        // place. A failure is ignored, as the empty folder does no harm.
        fs::remove(holding, ec);
    }
    return after->size();
}

PurgeReport purge(const fs::path& install_root, const std::optional<ShippedMap>& shipped) {
    PurgeReport report;
    if (dev_mode(install_root)) {
        report.skipped = std::string(DEV_MARKER) + " is present in the install folder";
        return report;
    }
    // Names missing from an incomplete map lead to kept folders, never to moved ones.
    ShippedMap map;
    if (shipped) {
        map = *shipped;
    } else {
        Discovery discovery = shipped_addons(install_root);
        map = std::move(discovery.shipped);
        report.errors = std::move(discovery.errors);
    }
    // Moved through a link, a developer's source folder would be deleted in the holding folder.
    for (const char* relative : {"Interface", "Interface/AddOns"}) {
        if (platform::is_link_or_junction(platform::any_case(install_root, relative))) {
            report.skipped =
                std::string(relative) + " is a link or junction; the purge never works through one";
            return report;
        }
    }
    const fs::path addons = platform::any_case(install_root, "Interface/AddOns");
    const fs::path holding = platform::any_case(install_root, fs::path(PURGE_DIR));
    // Clears what an earlier run left behind, and gives the count that is reported when the addons
    // cannot be listed.
    report.leftover = detail::sweep(holding);
    const std::optional<std::vector<Folder>> folders = _addon_folders(addons);
    if (!folders) return report;
    std::vector<StaleCopyInUse::StuckFolder> failures;
    for (const Folder& folder : *folders) {
        if (!folder.is_folder || !archive::is_vantorel_addon(folder.name)) continue;
        // The key must be lower-cased the same way as in shipped_addons; a map passed in by the
        // caller needs such keys too.
        if (!map.contains(lower_name(folder.name))) {
            report.kept_unknown.push_back(folder.name);
            continue;
        }
        // Asked again before each move, and only once there is something to move, so a run without
        // stale copies does not create the holding folder.
        if (std::string reason = detail::purge_root_ready(holding); !reason.empty()) {
            failures.push_back({folder.name, std::move(reason)});
            continue;
        }
        const fs::path target =
            detail::purge_target(holding, folder.name, [] { return detail::stamp(std::time(nullptr)); });
        try {
            // One rename: the folder leaves Interface\AddOns whole or stays whole. Windows refuses it while
            // a file inside is open, where a delete could stop half-way.
            platform::rename_entry(addons / path_from_utf8(folder.name), target);
        } catch (const std::system_error& e) {
            // The words "in use" must stay equal to the text _stale_message compares with, or its
            // advice changes.
            failures.push_back({folder.name, platform::is_refusal(e.code()) ? "in use" : fs_failure(e)});
            continue;
        }
        report.removed.push_back(folder.name);
    }
    // Runs before the throw below, so the copies that did move are deleted even when others are
    // stuck.
    report.leftover = detail::sweep(holding);
    if (!failures.empty()) {
        std::stable_sort(failures.begin(), failures.end(),
                         [](const auto& a, const auto& b) { return _lower_less(a.folder, b.folder); });
        // Built in its own statement because the next one hands failures over, and the order in
        // which arguments are evaluated is not fixed.
        const std::string message = _stale_message(failures);
        throw StaleCopyInUse(message, std::move(failures));
    }
    return report;
}

}  // namespace vtl::core::guards
