/*
 * Appends one sentence to a shared vector for each load-order rule it finds broken.
 * check_invariants first makes sure the data folder is a folder, then runs the checks in a fixed
 * order, which is also the order of the answer. The listing of the folder's own files serves
 * several checks, and the names gathered by _check_listfiles go on to _check_shadowing, so the
 * first must run before the second. Shadowing joins two sources: names listed in the realm's
 * archives, and hash probes of the archives the client opens. An archive that fails with
 * ArchiveError becomes a sentence and the audit goes on, while other exceptions leave
 * check_invariants.
 */
#include "core/archive/audit.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <set>
#include <stdexcept>

#include <system_error>
#include <utility>
#include "base/text.h"
#include "platform/fs.h"

#include "base/errors.h"
#include "base/utf8.h"
#include "core/archive/archives.h"
#include "core/archive/load_order.h"
#include "core/archive/vtladdons.h"
#include "platform/attributes.h"
#include "platform/names.h"

namespace vtl::core::archive {

namespace fs = std::filesystem;

namespace {

// A std::string copy of FINAL, because the sentences are built with operator+, which does not join
// a string and a string_view.
const std::string FINAL_NAME(FINAL);

// The separator depends on whether anything has been written yet, so {"a", "b"} gives "a, b" and
// an empty list gives an empty text.
std::string _join(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
}

// A code as the sentences write it: upper-case hexadecimal, at least two digits.
std::string _hex(std::uint32_t code) {
    // The longest result is "0x" with eight digits and the closing null, 11 bytes, so 16 cannot
    // overflow.
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(code));
    return text;
}

// The characters of a text, each with its bytes and code (an invalid byte is a character of its own).
struct Char {
    std::string text;
    std::uint32_t code;
};

// Splits by character so that after_final_sentence can count positions and quote whole characters.
// "é" in UTF-8 (C3 A9) becomes one Char of two bytes with code 0xE9.
std::vector<Char> _chars(std::string_view text) {
    std::vector<Char> out;
    for (std::size_t at = 0; at < text.size();) {
        const auto c = decode_utf8(text.substr(at));
        // A byte that does not decode is stepped over alone, which keeps the loop moving and loses
        // nothing of the text.
        const std::size_t length = c ? c->length : 1;
        const std::uint32_t code =
            c ? static_cast<std::uint32_t>(c->value) : static_cast<unsigned char>(text[at]);
        out.push_back({std::string(text.substr(at, length)), code});
        at += length;
    }
    return out;
}

bool _has_non_ascii(std::string_view name) {
    // The cast matters where char is signed: byte 0xC3 would otherwise be -61 and never pass the
    // comparison.
    return std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) > 126; });
}

// An addon folder's name without its load-early "!" prefix, folded.
std::string _bare(std::string_view folder) {
    // "!!Abc" gives "abc". A name made only of "!" gives an empty text; substr with npos would
    // throw instead.
    const std::size_t first = folder.find_first_not_of('!');
    return ascii_lower(first == std::string_view::npos ? std::string_view() : folder.substr(first));
}

std::string _file_name(const fs::path& path) { return utf8_of(path.filename()); }

// The listing of one realm archive: its file name and the names its listfile gives, "(...)" names left out.
struct Listing {
    // The last path component only. Loose::holds compares it as text with the names
    // _probe_archives makes, so both must come from _file_name.
    std::string archive;
    std::vector<std::string> names;
};

// Both sides go through sort_key, so letter case and separators cannot skew the comparison. The
// final archive's own key is equal, not greater, and is not reported. "patch-ZA.MPQ" is, because a
// letter in either case is above '.' (0x2E).
void _check_after_final(const fs::path& data_dir, std::string_view locale, std::vector<std::string>& out) {
    const std::string final_key = sort_key(FINAL_NAME);
    for (const auto& [key, relative] : detail::wildcard(data_dir, locale))
        if (key > final_key) out.push_back(after_final_sentence(relative));
}

void _check_unmodelled(const std::map<std::string, std::string>& files, std::vector<std::string>& out) {
    // The map is keyed by folded name, so the lookup folds too, while the sentence quotes the
    // spelling on disk.
    for (std::string_view name : UNMODELLED) {
        const auto it = files.find(ascii_lower(name));
        if (it == files.end()) continue;
        // Relies on alternate.MPQ being the first entry of UNMODELLED; reordering that array would
        // attach this sentence to another file.
        if (name == UNMODELLED[0]) {
            out.push_back(
                it->second +
                " is present. The client opens it after every patch archive (VA 0x405ee0) with the next "
                "priority up, so it outranks " +
                FINAL_NAME + " and everything else. Remove it.");
        } else {
            out.push_back(
                it->second +
                " is present. It belongs to a client mode this load-order model does not cover, so no "
                "ranking reported for this folder can be trusted.");
        }
    }
}

// The two tests are independent, so one archive can yield two sentences. Only the file name is
// tested for non-ASCII bytes, not the folder in front of it.
void _check_patch_files(const fs::path& data_dir, std::string_view locale, std::vector<std::string>& out) {
    for (const std::string& relative : patch_archives(data_dir, locale)) {
        const fs::path path = data_dir / path_from_utf8(relative);
        const std::string name = _file_name(path);
        if (_has_non_ascii(name)) {
            out.push_back(
                name +
                " has a non-ASCII name. The client compares raw bytes in the ANSI code page, so its rank "
                "depends on the machine. Rename it in plain ASCII.");
        }
        const platform::FileAttributes attributes = platform::file_attributes(path);
        if (attributes.hidden || attributes.system) {
            out.push_back(
                name +
                " is marked hidden or system. The client's enumerator appears to skip such files (VA "
                "0x461eb9, read but not traced), so it may never load while this model says it does. "
                "Clear the attribute.");
        }
    }
}

// Works in two passes: the first groups the well-formed band names by letter and notes the digit
// counts in use, the second reports letters with more than one count. patch-V2 and patch-V10 give
// widths {1, 2} and are reported together; patch-V02 and patch-V10 give {2} and pass.
void _check_bands(const std::map<std::string, std::string>& files, std::vector<std::string>& out) {
    std::map<char, std::set<std::size_t>> widths;
    std::map<char, std::vector<std::string>> names;
    for (const auto& [folded, name] : files) {
        // match_continuous ties the search to the start of the name; without it the pattern could
        // match further in. The regular expression spells out both cases and takes the name from
        // disk, while glob needs the folded one.
        if (!std::regex_search(name, RESERVED_RE, std::regex_constants::match_continuous) ||
            !detail::glob(folded, "patch-*.mpq"))
            continue;
        const auto band = band_of(name);
        // A name such as patch-W1a.MPQ uses a reserved letter without being well formed. It gets
        // its own sentence and stays out of the width comparison, having no digit count to offer.
        if (!band) {
            out.push_back(
                name +
                " uses a reserved band letter but is not named patch-<letter><digits>.MPQ. V, W, X and Y "
                "are reserved for Vantorel's own archives (patch-V## UI, patch-W## world, patch-X## data, "
                "patch-Y## hotfix).");
            continue;
        }
        // The letter arrives in upper case, so patch-v1 and patch-V02 fall into the same band.
        widths[band->letter].insert(band->digits.size());
        names[band->letter].push_back(name);
    }
    for (auto& [letter, band_names] : names) {
        if (widths[letter].size() < 2) continue;
        // The names were collected in folded order; this puts them in byte order of their spelling
        // on disk.
        std::sort(band_names.begin(), band_names.end());
        const std::string band(1, letter);
        out.push_back("Band patch-" + band + "## mixes zero-padding widths (" + _join(band_names) +
                      "). The client compares digit by digit, so patch-" + band + "2 sorts after patch-" +
                      band + "10 and wins when it should lose. Pad every patch-" + band +
                      " archive to the same width.");
    }
}

// Reads the listfile of each realm archive; answers the listings for the shadowing check.
std::vector<Listing> _check_listfiles(const fs::path& data_dir, std::string_view locale,
                                      std::vector<std::string>& out) {
    // An archive that cannot be read or has no listfile adds a sentence but no Listing, so the
    // shadowing check learns of its contents only through the hash probe.
    std::vector<Listing> listings;
    for (const fs::path& archive : ours(data_dir, locale)) {
        const std::string name = _file_name(archive);
        std::optional<std::vector<std::string>> listed;
        std::size_t missing = 0;
        try {
            listed = read_listfile(archive);
            // unlisted opens the archive again by path, so it is asked only when there are names
            // to compare. Staying inside the try turns its ArchiveError into the same sentence.
            if (listed && !listed->empty()) missing = unlisted(archive, *listed);
        } catch (const ArchiveError& e) {
            out.push_back(name + " cannot be read (" + e.what() +
                          "), so nothing can be said about what it overrides.");
            continue;
        }
        if (!listed) {
            out.push_back(
                name +
                " has no (listfile). We author it, so it must carry one: the override audit cannot see "
                "inside an archive it cannot list.");
            continue;
        }
        Listing listing{name, {}};
        // The names are moved out, so `listed` must not be used after this loop. The "(...)"
        // entries go only now, after the count. A listfile naming nothing else is reported as
        // empty, and that sentence takes the place of the one about unlisted files.
        for (std::string& entry : *listed)
            if (!entry.starts_with('(')) listing.names.push_back(std::move(entry));
        if (listing.names.empty()) {
            out.push_back(
                name +
                " has an empty (listfile). We author it, so it must list its files: the override audit "
                "cannot see inside an archive it cannot list.");
        } else if (missing > 0) {
            out.push_back(
                name + " holds " + std::to_string(missing) +
                " file(s) its (listfile) does not name. We author it, so the list must be complete: the "
                "audit cannot check an unlisted file and a repack would drop it. Rebuild the archive with "
                "mpq_write.");
        }
        listings.push_back(std::move(listing));
    }
    return listings;
}

// One loose first-party folder and what the archives say about it.
struct Loose {
    std::string disk;  // name on disk
    // Compared with a listed folder to tell the same folder (a holder) from one that differs in
    // its leading "!" (an alias).
    std::string folded;
    std::string bare;
    std::optional<NameHashes> toc;  // none for a name the archive hash cannot take
    // File names of the archives with this very folder, each once: those found through listings
    // first, then those found by probing.
    std::vector<std::string> holders;
    std::vector<std::pair<std::string, std::string>> aliases;  // (folder as listed, archive)

    bool holds(const std::string& archive) const {
        return std::find(holders.begin(), holders.end(), archive) != holders.end();
    }
};

// Folders are paired by bare name, then told apart by folded name. For a loose "!Abc", a listed
// "!abc" makes the archive a holder, while a listed "Abc" becomes an alias. A folder appears once
// for every file listed in it, hence the searches before adding.
void _from_listings(const std::vector<Listing>& listings, std::vector<Loose>& loose) {
    for (const Listing& listing : listings) {
        for (const std::string& name : listing.names) {
            const auto folder = addon_of(name);
            if (!folder) continue;
            const std::string bare = _bare(*folder);
            for (Loose& l : loose) {
                if (bare != l.bare) continue;
                if (ascii_lower(*folder) == l.folded) {
                    if (!l.holds(listing.archive)) l.holders.push_back(listing.archive);
                } else if (std::pair pair{*folder, listing.archive};
                           std::find(l.aliases.begin(), l.aliases.end(), pair) == l.aliases.end()) {
                    l.aliases.push_back(std::move(pair));
                }
            }
        }
    }
}

// Probes every archive the client opens for each loose folder's .toc, by hash, one archive at a time.
void _probe_archives(const fs::path& data_dir, std::string_view locale, std::vector<Loose>& loose,
                     std::vector<std::string>& out) {
    // Used only in the sentence for an unreadable archive.
    std::vector<std::string> folders;
    for (const Loose& l : loose) folders.push_back(l.disk);
    std::sort(folders.begin(), folders.end());
    for (const fs::path& archive : client_order(data_dir, locale)) {
        const std::string name = _file_name(archive);
        // Reads the holders as they stand, so an archive already matched through its listfile is
        // not probed again for that folder. Folders without a hash are left out.
        const auto needs_probe = [&](const Loose& l) { return l.toc && !l.holds(name); };
        // Avoids opening an archive that has nothing left to answer.
        if (std::none_of(loose.begin(), loose.end(), needs_probe)) continue;
        try {
            const mpq::Archive opened = open_archive(archive);
            // The hash lookup needs no listfile, so it also finds copies in archives that do not
            // list their names. It asks only for the folder's own spelling, so aliases come from
            // listings alone.
            for (Loose& l : loose)
                if (needs_probe(l) && find(opened, *l.toc)) l.holders.push_back(name);
        } catch (const ArchiveError& e) {
            out.push_back(
                name + " cannot be read (" + e.what() +
                "), so it cannot be ruled out as a second copy of the loose first-party folder(s) " +
                _join(folders) + ".");
        }
    }
}

void _check_shadowing(const fs::path& data_dir, std::string_view locale, const fs::path& install_dir,
                      const std::vector<Listing>& listings, std::vector<std::string>& out) {
    std::vector<Loose> loose;
    for (const auto& [folded, disk] : loose_addons(install_dir)) {
        Loose l{disk, folded, _bare(disk), std::nullopt, {}, {}};
        try {
            // The probe stands on one path, the .toc named after its folder, as in
            // Interface\AddOns\Abc\Abc.toc.
            l.toc = name_hashes("Interface\\AddOns\\" + disk + "\\" + disk + ".toc");
        } catch (const std::invalid_argument&) {
            // A name the archive hash cannot take cannot be probed; listings still count.
        }
        loose.push_back(std::move(l));
    }
    // With no loose folder there is nothing to shadow, and no archive is opened for probing.
    if (loose.empty()) return;
    // Listings go first so that the probe can skip what they have already settled.
    _from_listings(listings, loose);
    _probe_archives(data_dir, locale, loose, out);

    const std::string addons_dir = utf8_of(platform::any_case(install_dir, "Interface/AddOns"));
    // A folder can have both holders and aliases; it then gets one sentence for all its holders
    // and one for each alias.
    for (const Loose& l : loose) {
        if (!l.holders.empty()) {
            out.push_back(
                l.disk + " is a loose folder in " + addons_dir + " and also inside " + _join(l.holders) +
                ". The client lists one entry and runs the LOOSE copy (probe B, 2026-09-24), so the "
                "archive copy we ship is silently ignored. Remove the loose folder, or stop shipping the "
                "addon in the archive.");
        }
        for (const auto& [listed, archive] : l.aliases) {
            out.push_back(
                l.disk + " is a loose folder in " + addons_dir + ", and " + archive +
                " ships the same addon as " + listed +
                ". The names differ only in leading \"!\", so the client sees two addons and loads both. "
                "Remove the loose folder.");
        }
    }
}

void _check_slots(const fs::path& data_dir, std::string_view locale, std::vector<std::string>& out) {
    const std::size_t used = slots_used(data_dir, locale);
    // Below the guard nothing is said. From here on `used` is at least 56, so subtracting the 28
    // fixed slots cannot wrap around: 56 in use reads as 28 patch archives + 28.
    if (used < SLOT_GUARD) return;
    const std::string guard = std::to_string(SLOT_GUARD);
    out.push_back(
        std::to_string(used) + " of " + std::to_string(SLOT_CEILING) + " archive handle slots are in use (" +
        std::to_string(used - FIXED_TABLE_SLOTS) + " patch archives + " + std::to_string(FIXED_TABLE_SLOTS) +
        " for the fixed table), at or past the guard of " + guard +
        ". The ceiling is mov ebx,0x40 at VA 0x405e2e (immediate byte at 0x405e2f), which sizes the "
        "handle array the loader writes into unchecked. Merge archives, or apply the ceiling patch (VA "
        "0x405e2f and 0x5d0048/0x5d006c/0x5d0071, 40 -> 7F, as Tallowen.exe does) before adding more.");
}

fs::path _default_install(const fs::path& data_dir) {
    // Made absolute first, because a relative "Data" has no parent folder to name. Normalising
    // also turns "/g/Data/." into "/g/Data/", which the next step reduces to "/g/Data", giving
    // "/g".
    fs::path absolute = fs::absolute(data_dir).lexically_normal();
    if (!absolute.has_filename()) absolute = absolute.parent_path();  // "Data/" names the folder Data
    return absolute.parent_path();
}

}  // namespace

// Expects a path already known to outrank the final archive; it explains the ranking and does not
// test it. A path with a folder is explained by that folder: "ruRU/patch-ruRU-2.MPQ" wins because
// 'r' is above 'p'. A bare name is explained by its first differing character.
std::string after_final_sentence(std::string_view relative) {
    const std::string tail = " Nothing in the client warns.";
    if (const std::size_t slash = relative.find('/'); slash != std::string_view::npos) {
        std::string path(relative);
        std::replace(path.begin(), path.end(), '/', '\\');
        return path + " sorts after " + FINAL_NAME +
               " and silently beats it. The client ranks patches by their whole relative path, and the "
               "folder '" +
               std::string(relative.substr(0, slash)) +
               "' compares above 'patch-' case-insensitively, so every patch in it outranks everything in "
               "Data." +
               tail;
    }
    const std::string name(relative);
    // Both names are folded before comparing, so the characters and codes quoted are lower case,
    // while the sentence opens with the name as given.
    const std::vector<Char> mine = _chars(ascii_lower(name)), theirs = _chars(ascii_lower(FINAL_NAME));
    // Finds the first difference. "patch-ZA.MPQ" shares seven characters with the final name, so i
    // is 7 and the text says character 8 'a' (0x61) beats '.' (0x2E).
    std::size_t i = 0;
    while (i < mine.size() && i < theirs.size() && mine[i].code == theirs[i].code) ++i;
    std::string why;
    // The whole final name matched, as with "patch-Z.MPQ.MPQ", so there is no character of it left
    // to quote.
    if (i >= theirs.size()) {
        why = "It begins with the whole of '" + FINAL_NAME +
              "' and carries on, and the client ranks a longer name above its own prefix, so it outranks the "
              "real " +
              FINAL_NAME + ".";
    } else {
        // A name that ended first would rank below patch-Z.MPQ and never get here; guard all the same.
        const Char m = i < mine.size() ? mine[i] : Char{"", 0};
        const Char& t = theirs[i];
        const std::string where =
            "character " + std::to_string(i + 1) + " '" + m.text + "' (" + _hex(m.code) + ")";
        const std::string against = "'" + t.text + "' (" + _hex(t.code) + ")";
        // With this prefix the difference lies at character 8 or later, so the reason can speak of
        // what follows 'patch-Z'.
        if (ascii_lower(name).starts_with("patch-z")) {
            why =
                "The client ranks patches by comparing the whole filename case-insensitively, and '.' (0x2E) "
                "is "
                "lower than every letter and digit, so at " +
                where + " beats " + against +
                ": a name that continues 'patch-Z' with any character above '.' outranks the real " +
                FINAL_NAME + ".";
        } else {
            // Covers a difference before that point: "patch-é.MPQ" is explained at character 7,
            // 'é' (0xE9) above 'z' (0x7A).
            why = "At " + where + " compares above " + against +
                  " in the client's case-insensitive byte order.";
        }
    }
    return name + " sorts after " + FINAL_NAME + " and silently beats it. " + why + tail +
           " Rename it to sort below " + FINAL_NAME +
           " - our own archives belong in a reserved band, patch-V##/W##/X##/Y##.";
}

std::map<std::string, std::string> loose_addons(const fs::path& install_dir) {
    std::map<std::string, std::string> out;
    // Entries come sorted by bytes and a later one overwrites, so of "ABC" and "Abc" side by side
    // the map keeps "Abc". A missing AddOns folder lists as empty and gives an empty map.
    for (const DirEntry& entry : detail::entries(platform::any_case(install_dir, "Interface/AddOns")))
        if (entry.is_folder && is_vantorel_addon(entry.name)) out[ascii_lower(entry.name)] = entry.name;
    return out;
}

std::vector<std::string> check_invariants(const fs::path& data_dir, std::string_view locale,
                                          const std::optional<fs::path>& install_dir) {
    std::error_code ec;
    const fs::file_status status = fs::status(data_dir, ec);
    // A missing path, a path through a non-folder and a link loop fall through to the "is not a
    // folder" sentence. Other errors, such as denied access, throw, so they are not mistaken for a
    // finding about the folder.
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory &&
        ec != std::errc::too_many_symbolic_link_levels)
        throw fs::filesystem_error("cannot look at the data folder", data_dir, ec);
    // The only early return: the remaining checks all need a folder to look at.
    if (!fs::is_directory(status)) return {utf8_of(data_dir) + " is not a folder"};

    std::vector<std::string> out;
    // Holds only files directly in the data folder, so the checks that use it do not see the
    // locale folder's archives.
    const auto files = detail::files(data_dir);
    // Reported without stopping, because the other rules can be judged without the final archive.
    if (!files.contains(ascii_lower(FINAL_NAME))) {
        out.push_back(
            FINAL_NAME + " is missing from " + utf8_of(data_dir) +
            ". It is the final authority for everything we ship; without it nothing of ours loads.");
    }
    _check_after_final(data_dir, locale, out);
    _check_unmodelled(files, out);
    const std::string folded_locale = ascii_lower(locale);
    if (std::any_of(NESTED_ALTERNATE_LOCALES.begin(), NESTED_ALTERNATE_LOCALES.end(),
                    [&](std::string_view nested) { return ascii_lower(nested) == folded_locale; })) {
        out.push_back(
            "Locale " + std::string(locale) +
            " makes the client open a nested alternate archive from inside every patch (VA 0x405f30), "
            "ranked above " +
            FINAL_NAME +
            ". This load-order model does not cover that, so no ranking reported for this folder can be "
            "trusted.");
    }
    _check_patch_files(data_dir, locale, out);
    _check_bands(files, out);
    const std::vector<Listing> listings = _check_listfiles(data_dir, locale, out);
    // The listings come from the step above. A given install folder is used as it is; otherwise it
    // is derived from the data folder.
    _check_shadowing(data_dir, locale, install_dir ? *install_dir : _default_install(data_dir), listings,
                     out);
    _check_slots(data_dir, locale, out);
    return out;
}

}  // namespace vtl::core::archive
