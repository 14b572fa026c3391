/*
 * Finds the shortcuts file of each numbered Steam user folder and puts one shortcut into it
 * without re-encoding what is already there. A bounds-checked reader first walks the whole file,
 * which proves it well formed, collects the name and program of each shortcut and leaves the
 * cursor where a new entry belongs. Small append helpers then build the new entry's bytes, and
 * these are spliced into a copy of the original. Malformed input surfaces as std::invalid_argument
 * from the parsing side; add_to_steam turns that and file errors into SteamError sentences for the
 * player.
 */
#include "core/machine/steam.h"

#include <stdexcept>
#include <system_error>

#include "base/errors.h"
#include "base/text.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace vtl::core::machine {
namespace {

namespace fs = std::filesystem;

// The entry types of the binary format.
constexpr char MAP = 0x00, TEXT = 0x01, INT32 = 0x02, FLOAT32 = 0x03, POINTER = 0x04, WIDE = 0x05,
               COLOUR = 0x06, UINT64 = 0x07, END = 0x08;

// A cursor over bytes it does not own, so the string must outlive it. Each read checks before it
// advances, which keeps `at` no greater than bytes.size().
struct Reader {
    const std::string& bytes;
    std::size_t at = 0;

    [[noreturn]] void fail() const { throw std::invalid_argument("not a whole shortcuts file"); }
    char byte() {
        if (at >= bytes.size()) fail();
        return bytes[at++];
    }
    std::string text() {
        const std::size_t end = bytes.find('\0', at);
        if (end == std::string::npos) fail();
        std::string out = bytes.substr(at, end - at);
        at = end + 1;
        return out;
    }
    void skip(std::size_t n) {
        // Subtracting cannot wrap because `at` never passes the end, whereas `at + n` could
        // overflow for a large n.
        if (bytes.size() - at < n) fail();
        at += n;
    }
    // Reads two-byte units up to a unit of two zeros. Only whole units count: in 41 00 00 00 the
    // first pair is a character and the second ends the text, although zeros already meet across
    // the pairs.
    void wide_text() {
        for (;;) {
            skip(2);
            if (bytes[at - 2] == 0 && bytes[at - 1] == 0) return;
        }
    }
};

// An entry of the "shortcuts" map: its name and program, enough to tell ours.
struct Entry {
    std::string name;
    std::string exe;
};

// Reads a map's members up to its END, checking every value; `entries` (when given) gets each member
// map's AppName and Exe.
void _read_map(Reader& in, int depth, std::vector<Entry>* entries) {
    // Each nested map is a recursive call, so without a limit a damaged file could exhaust the
    // stack.
    if (depth > 32) in.fail();
    for (;;) {
        const char type = in.byte();
        // END has no key after it, so it must be recognised before a key is read.
        if (type == END) return;
        const std::string key = in.text();
        switch (type) {
            case MAP: {
                // Only the call for the shortcuts map passes a list; maps nested deeper are
                // checked but never counted as shortcuts.
                if (!entries) {
                    _read_map(in, depth + 1, nullptr);
                    break;
                }
                // A shortcut: its text members are looked at, everything else checked and passed over.
                Entry entry;
                for (;;) {
                    const char member = in.byte();
                    if (member == END) break;
                    // Keys match in any letter case, so "AppName" and "appname" are the same; if a
                    // key is repeated, the last value stands.
                    const std::string name = ascii_lower(in.text());
                    if (member == TEXT) {
                        std::string value = in.text();
                        if (name == "appname") entry.name = std::move(value);
                        if (name == "exe") entry.exe = std::move(value);
                    } else if (member == MAP) {
                        // The shortcut is read in this loop instead of by a call of its own, so a
                        // map inside it lies two levels below `depth`.
                        _read_map(in, depth + 2, nullptr);
                    } else if (member == INT32 || member == FLOAT32 || member == POINTER ||
                               member == COLOUR) {
                        in.skip(4);
                    } else if (member == UINT64) {
                        in.skip(8);
                    } else if (member == WIDE) {
                        in.wide_text();
                    } else {
                        // The length of an unknown type's value is unknown too, so nothing after
                        // it could be read reliably.
                        in.fail();
                    }
                }
                // Added even when the name or program was missing, because the number of entries
                // gives the next shortcut its key.
                entries->push_back(std::move(entry));
                break;
            }
            case TEXT:
                in.text();
                break;
            case INT32:
            case FLOAT32:
            case POINTER:
            case COLOUR:
                in.skip(4);
                break;
            case UINT64:
                in.skip(8);
                break;
            case WIDE:
                in.wide_text();
                break;
            default:
                in.fail();
        }
    }
}

// Used both for writing the program and for finding it again, so the two forms must stay the same.
std::string _quoted(const fs::path& path) {
    std::string out = "\"";
    out += utf8_of(path);
    out += '"';
    return out;
}

// A member's type byte and key.
void _key(std::string& out, char type, std::string_view key) {
    out += type;
    out += key;
    out += '\0';
}

void _text(std::string& out, std::string_view key, std::string_view value) {
    _key(out, TEXT, key);
    out += value;
    out += '\0';
}

// Lowest byte first: 1 becomes 01 00 00 00.
void _int(std::string& out, std::string_view key, std::uint32_t value) {
    _key(out, INT32, key);
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// One shortcut as Steam writes it: the fields its own "Add a Non-Steam Game" gives.
std::string _entry(const std::string& index, const SteamShortcut& s) {
    std::string out;
    _key(out, MAP, index);
    _text(out, "AppName", s.name);
    _text(out, "Exe", _quoted(s.exe));
    _text(out, "StartDir", _quoted(s.start_dir));
    _text(out, "icon", utf8_of(s.icon));
    _text(out, "ShortcutPath", "");
    _text(out, "LaunchOptions", "");
    _int(out, "IsHidden", 0);
    _int(out, "AllowDesktopConfig", 1);
    _int(out, "AllowOverlay", 1);
    _int(out, "OpenVR", 0);
    _int(out, "Devkit", 0);
    _text(out, "DevkitGameID", "");
    _int(out, "DevkitOverrideAppID", 0);
    _int(out, "LastPlayTime", 0);
    _text(out, "FlatpakAppID", "");
    _key(out, MAP, "tags");
    // The first END closes the empty "tags" map, the second the shortcut itself.
    out += END;
    out += END;
    return out;
}

}  // namespace

std::vector<fs::path> steam_shortcut_files() {
    std::vector<fs::path> files;
    const fs::path home = platform::home_dir();
    for (const fs::path& steam :
         {home / ".steam/steam", home / ".var/app/com.valvesoftware.Steam/.steam/steam"}) {
        std::error_code ec;
        // A missing "userdata" folder sets `ec` and the loop does not run, so an absent Steam
        // installation just adds no files.
        for (fs::directory_iterator it(steam / "userdata", ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code kind;
            const std::string user = utf8_of(it->path().filename());
            // User folders are the account's number; "0" and "anonymous" hold no real user.
            if (user == "0" || user.find_first_not_of("0123456789") != std::string::npos) continue;
            // `kind` is kept apart from `ec`, since an error on one folder would otherwise end the
            // whole listing.
            if (it->is_directory(kind)) files.push_back(it->path() / "config" / "shortcuts.vdf");
        }
    }
    return files;
}

std::optional<std::string> with_shortcut(const std::string& vdf, const SteamShortcut& shortcut) {
    if (vdf.empty()) {
        std::string out;
        _key(out, MAP, "shortcuts");
        out += _entry("0", shortcut);
        out += END;
        out += END;
        return out;
    }
    // The file: one map "shortcuts" whose members are the shortcuts, then the END of the file's own map.
    Reader in{vdf};
    if (in.byte() != MAP || ascii_lower(in.text()) != "shortcuts") in.fail();
    std::vector<Entry> entries;
    _read_map(in, 1, &entries);
    // The map's END has just been consumed, so it lies one byte back. With no shortcuts, the type
    // byte, "shortcuts" and its NUL fill bytes 0 to 10, END is byte 11, `at` is 12 and the entry
    // goes in at 11.
    const std::size_t insert_at = in.at - 1;  // the END of the shortcuts map
    // Exactly one more END must finish the data; trailing bytes are refused as well.
    if (in.byte() != END || in.at != vdf.size()) in.fail();
    for (const Entry& entry : entries)
        if (entry.name == shortcut.name && entry.exe == _quoted(shortcut.exe)) return std::nullopt;
    std::string out = vdf;
    // With three shortcuts present the new one gets the key "3".
    out.insert(insert_at, _entry(std::to_string(entries.size()), shortcut));
    return out;
}

SteamOutcome add_to_steam(const std::vector<fs::path>& files, const SteamShortcut& shortcut,
                          bool steam_running) {
    if (steam_running) throw SteamError(std::string(STEAM_RUNNING));
    SteamOutcome outcome;
    // A throw leaves files already handled as they are; a retry finds the shortcut in them and
    // lists them as present.
    for (const fs::path& file : files) {
        std::string bytes;
        std::error_code ec;
        // The link itself is examined, so a dangling link goes on to be read instead of passing
        // for a missing file. For a missing file `bytes` stays empty, which makes with_shortcut
        // build a new one.
        if (fs::exists(fs::symlink_status(file, ec))) {
            try {
                bytes = platform::read_file(file);
            } catch (const std::system_error&) {
                throw SteamError("Steam's shortcuts file " + utf8_of(file) +
                                 " cannot be read. Check that it belongs to you, then try again.");
            }
        }
        std::optional<std::string> changed;
        try {
            changed = with_shortcut(bytes, shortcut);
        } catch (const std::invalid_argument&) {
            throw SteamError("Steam's shortcuts file " + utf8_of(file) +
                             " is damaged, so it was left as it is. Start Steam once to repair it, then try "
                             "again.");
        }
        if (!changed) {
            outcome.present.push_back(file);
            continue;
        }
        try {
            // A user folder may have no "config" folder yet. Its filesystem_error is a
            // system_error, so the one handler covers both steps.
            fs::create_directories(file.parent_path());
            platform::write_atomic(file, *changed);
        } catch (const std::system_error&) {
            throw SteamError("Steam's shortcuts file " + utf8_of(file) +
                             " cannot be written. Check that it belongs to you, then try again.");
        }
        outcome.added.push_back(file);
    }
    return outcome;
}

}  // namespace vtl::core::machine
