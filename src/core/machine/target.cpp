#include "core/machine/target.h"

#include <cstdio>
#include <system_error>

#include "base/text.h"
#include "core/machine/winpath.h"
#include "core/machine/winsetup.h"
#include "core/settings/config.h"
#include "platform/volumes.h"

namespace vtl::core::machine {
namespace {

namespace fs = std::filesystem;

// The volume that would hold a full path; absent when the path is not a full one on this machine.
std::optional<std::string> _drive_of(const std::string& path, const Machine& machine) {
    // System calls that take C strings would stop at an embedded zero byte and so act on a shorter
    // path than the one shown.
    if (path.find('\0') != std::string::npos) return std::nullopt;
    // Looks at the form of the text only; whether the drive exists is a separate question for
    // root_exists.
    if (machine.drive_letters) return windows_drive(path);
    if (path.empty() || path.front() != '/') return std::nullopt;
    return machine.volume_of(path);
}

std::string _full_path_example(const Machine& machine) {
    return machine.drive_letters ? "C:\\Program Files\\Vantorel" : "/opt/" + std::string(settings::APP);
}

std::string _inside(const std::string& root, std::string_view name) {
    // A root may or may not end in a separator: "D:\" takes the name directly, while "/mnt/big"
    // needs a "/" in between.
    const bool ends_with_separator = !root.empty() && (root.back() == '\\' || root.back() == '/');
    return root + (ends_with_separator ? "" : "/") + std::string(name);
}

// The nearest existing item at or above `path`, or absent when nothing on the way up exists.
std::optional<fs::path> _nearest_existing(const fs::path& path) {
    std::error_code ec;
    fs::path current = fs::absolute(path, ec);
    if (ec) return std::nullopt;
    // Climbs one folder at a time, so "/opt/a/b" ends at "/opt" when "a" is missing. A root is its
    // own parent, which ends the loop when even the root is missing.
    while (!fs::exists(current, ec)) {
        fs::path parent = current.parent_path();
        if (parent == current) return std::nullopt;
        current = std::move(parent);
    }
    return current;
}

// The sentence for a folder whose content cannot be seen; `e` is what listing it threw.
std::string _unlisted(const std::string& path, const std::system_error& e) {
    const auto* listing = dynamic_cast<const fs::filesystem_error*>(&e);
    const std::string folder = listing && !listing->path1().empty() ? utf8_of(listing->path1()) : path;
    const bool denied = e.code() == std::errc::permission_denied;
    return folder + (denied ? " cannot be opened with your account" : " cannot be read") +
           ", so Vantorel cannot see what is in it. Choose another folder to install to.";
}

}  // namespace

Machine this_machine() {
    Machine machine;
    machine.drive_letters = platform::drive_letter_paths();
    machine.root_exists = [](const std::string& root) {
        std::error_code ec;
        return fs::is_directory(path_from_utf8(root), ec);
    };
    machine.volume_roots = [] {
        std::vector<std::string> roots;
        for (const fs::path& root : platform::volume_roots()) roots.push_back(utf8_of(root));
        return roots;
    };
    machine.volume_of = [](const std::string& path) -> std::string {
        try {
            if (const auto existing = _nearest_existing(path_from_utf8(path)))
                return utf8_of(platform::volume_root(*existing));
        } catch (const std::system_error&) {
        }
        return utf8_of(path_from_utf8(path).root_path());
    };
    machine.file_in_the_way = [](const std::string& path) -> std::optional<std::string> {
        std::error_code ec;
        const auto existing = _nearest_existing(path_from_utf8(path));
        if (!existing || fs::is_directory(*existing, ec)) return std::nullopt;
        return utf8_of(*existing);
    };
    machine.has_entries = [](const std::string& path) {
        std::error_code ec;
        const fs::path folder = path_from_utf8(path);
        const fs::file_status status = fs::status(folder, ec);
        // A folder on the way that may not be entered hides whatever is below it: that one is named.
        if (ec == std::errc::permission_denied)
            throw fs::filesystem_error("cannot enter", _nearest_existing(folder).value_or(folder), ec);
        if (!fs::is_directory(status)) return false;
        // Throws when it cannot be listed.
        return fs::directory_iterator(folder) != fs::directory_iterator();
    };
    machine.free_space = [](const std::string& path) { return free_space(path_from_utf8(path)); };
    machine.writable = [](const std::string& path) { return writable(path_from_utf8(path)); };
    machine.write_access = [](const std::string& path) { return write_access(path_from_utf8(path)); };
    machine.is_admin = [] { return is_admin(); };
    return machine;
}

std::string clean_path(std::optional<std::string_view> path) {
    std::string_view text = path.value_or("");
    constexpr std::string_view BLANKS = " \t\n\r\f\v";
    const auto trim = [&](std::string_view chars) {
        const auto first = text.find_first_not_of(chars);
        text = first == std::string_view::npos ? std::string_view() : text.substr(first);
        text = text.substr(0, text.find_last_not_of(chars) + 1);
    };
    trim(BLANKS);
    trim("\"");
    return std::string(text);
}

Validation validate_target(std::optional<std::string_view> path, std::uint64_t need_bytes,
                           const Machine& machine) {
    return detail::validate_cleaned(clean_path(path), need_bytes, machine);
}

Validation detail::validate_cleaned(std::string path, std::uint64_t need_bytes, const Machine& machine) {
    Validation v;
    v.path = std::move(path);
    v.need = need_bytes;
    if (v.path.empty()) {
        v.problems.push_back("Choose a folder to install to.");
        return v;
    }
    const auto drive = _drive_of(v.path, machine);
    if (!drive) {
        v.problems.push_back("That is not a full path (it should look like " + _full_path_example(machine) +
                             ").");
        return v;
    }
    if (machine.drive_letters && !machine.root_exists(*drive)) {
        v.problems.push_back("Drive " + *drive + " does not exist.");
        return v;
    }
    // A file where the folder, or one of the folders above it, should be could never be installed to.
    if (const auto file = machine.file_in_the_way(v.path)) {
        v.problems.push_back(*file + " is a file, not a folder. Choose a folder to install to.");
        return v;
    }
    try {
        v.existing = machine.has_entries(v.path);
    } catch (const std::system_error& e) {
        // Nothing can be said of a folder whose content cannot be seen: whether it holds another game,
        // or the player's things, that the install would go beside.
        v.problems.push_back(_unlisted(v.path, e));
        return v;
    }
    v.free = machine.free_space(v.path);
    // A folder that cannot be written is asked once more why: a full disk is no matter of rights.
    WriteAccess access = machine.writable(v.path) ? WriteAccess::Writable : WriteAccess::Denied;
    if (access == WriteAccess::Denied && machine.write_access &&
        machine.write_access(v.path) == WriteAccess::Full)
        access = WriteAccess::Full;
    // A full disk is said as such: no rights would help there.
    const bool full = access == WriteAccess::Full;
    if (v.free < need_bytes) {
        v.problems.push_back("Not enough space on " + *drive + (full ? " - the disk is full: " : " - ") +
                             detail::space_text(need_bytes, v.free) + "." +
                             (full ? " Free some space there, or choose a folder on another drive." : ""));
        if (const auto roomiest = roomiest_drive(need_bytes, machine).first)
            v.suggestion = _inside(*roomiest, settings::APP);
    } else if (full) {
        // The room is there by the volume's count, but none of it for this user: a quota used up.
        v.problems.push_back("The disk " + *drive +
                             " takes no more files from you (it is full, or your share " +
                             "of it is used up) - " + detail::gb(need_bytes) +
                             " more is needed. Free some space there, or choose a folder on another drive.");
    }
    if (access == WriteAccess::Denied) {
        v.needs_admin = true;
        if (!machine.is_admin())
            v.problems.push_back("Administrator permission is needed to write to " + v.path + ".");
    }
    v.ok = v.problems.empty();
    return v;
}

Validation validate_target(std::optional<std::string_view> path, std::uint64_t need_bytes) {
    return validate_target(path, need_bytes, this_machine());
}

// An error counts as no space, so a volume that cannot be measured fails any check that needs at
// least one byte.
std::uint64_t free_space(const fs::path& path) {
    try {
        const auto existing = _nearest_existing(path);
        return existing ? platform::free_bytes(*existing) : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

std::pair<std::optional<std::string>, std::uint64_t> roomiest_drive(std::uint64_t need_bytes,
                                                                    const Machine& machine) {
    std::vector<std::string> roots;
    if (machine.drive_letters) {
        // A and B were floppy drives; they are never offered.
        for (char letter = 'C'; letter <= 'Z'; ++letter) {
            const std::string root{letter, ':', '\\'};
            if (machine.root_exists(root)) roots.push_back(root);
        }
    } else {
        roots = machine.volume_roots();
    }
    std::pair<std::optional<std::string>, std::uint64_t> best{std::nullopt, 0};
    // Calculated as double, so a huge need_bytes cannot overflow: 50 GB needed asks for 54 GB
    // free.
    const double enough = static_cast<double>(need_bytes) * SUGGEST_FACTOR;
    for (const std::string& root : roots) {
        const std::uint64_t free = machine.free_space(root);
        if (static_cast<double>(free) < enough) continue;
        // The strict comparison keeps the earlier root on a tie. Testing best.first lets the first
        // fitting root in even with 0 bytes free, which happens when need_bytes is 0.
        if (!best.first || free > best.second) best = {root, free};
    }
    return best;
}

std::pair<std::optional<std::string>, std::uint64_t> roomiest_drive(std::uint64_t need_bytes) {
    return roomiest_drive(need_bytes, this_machine());
}

std::string detail::gb(std::uint64_t n, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f GB", decimals, static_cast<double>(n) / 1e9);
    return buffer;
}

std::string detail::space_text(std::uint64_t need, std::uint64_t free) {
    const std::uint64_t short_by = need > free ? need - free : 0;
    // As many decimals as it takes (up to three) for the figures to differ and the shortfall to show.
    int decimals = 1;
    while (decimals < 3 &&
           (gb(need, decimals) == gb(free, decimals) || gb(short_by, decimals) == gb(0, decimals)))
        ++decimals;
    std::string shortfall = gb(short_by, decimals);
    if (shortfall == gb(0, decimals))
        shortfall = group_thousands(short_by) + (short_by == 1 ? " byte" : " bytes");
    return gb(need, decimals) + " needed, " + gb(free, decimals) + " free (" + shortfall + " short)";
}

}  // namespace vtl::core::machine
