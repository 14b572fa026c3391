/*
 * Turns a signed JSON document into addon entries, compares them with what is recorded as
 * installed, and deletes the folders of a recorded addon. For each address _catalogue_at fetches,
 * verifies, parses and converts; checked_catalogue goes through the addresses until one yields an
 * entry, and catalogue reduces its refusals to an empty list. Given a game folder, status and
 * remove take the state lock and run recover before they load the state, so they judge a settled
 * installation and not a half-finished one. status_json then lays the computed fields over each
 * published record.
 */
#include "core/addons/catalogue.h"

#include <exception>

#include "base/errors.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/addons/staging.h"
#include "core/addons/state.h"
#include "core/delivery/download.h"
#include "core/delivery/signed_document.h"
#include "platform/names.h"
#include "platform/tree.h"

namespace vtl::core::addons {
namespace {

namespace fs = std::filesystem;

// A missing field and a field that is not text both read as an empty string, so callers need to
// test only for emptiness.
std::string _text(const Value& record, std::string_view field) {
    const Value* value = record.find(field);
    const std::string* text = value ? value->text() : nullptr;
    return text ? *text : std::string();
}

// Only a whole number held as an integer counts; a quoted number or -1 reads as absent. The sign
// is tested before the cast, which would turn -1 into 18446744073709551615.
std::optional<std::uint64_t> _size(const Value& record) {
    const Value* value = record.find("size");
    const auto* number = value ? std::get_if<std::int64_t>(&value->data) : nullptr;
    if (!number || *number < 0) return std::nullopt;
    return static_cast<std::uint64_t>(*number);
}

// The length_error ends in the outer handler of _catalogue_at, so an oversized document counts as
// no answer and the next address is tried.
std::string _fetch(const Source& source, const std::string& address) {
    return delivery::get_at_most(source.endpoint.document(address), MAX_CATALOGUE_BYTES,
                                 [] { throw std::length_error("catalogue too large"); });
}

// The catalogue at `address`: empty on any failure; a refusal for its signature or its expiry is kept
// in `refusal` unless one is there already.
std::vector<Entry> _catalogue_at(const Source& source, const std::string& address,
                                 std::exception_ptr& refusal);

// A record without folders is answered before the loop, which would otherwise find nothing wrong
// and report the addon as present.
bool _all_folders_present(const fs::path& addons, const Record& record) {
    if (record.folders.empty()) return false;
    for (const std::string& folder : record.folders) {
        std::error_code ec;
        // An empty name has to fail here: joined to the path it would name the AddOns folder
        // itself, which is a directory. With the error code, a folder that cannot be examined
        // counts as absent and does not throw.
        if (folder.empty() || !fs::is_directory(addons / path_from_utf8(folder), ec)) return false;
    }
    return true;
}

}  // namespace

namespace detail {

bool is_blizzard(std::string_view folder) { return lower_name(folder).starts_with("blizzard_"); }

bool safe_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // The cast matters where char is signed: the bytes of a non-ASCII UTF-8 character would be
    // negative there, fall below 0x20 and make every such name unsafe.
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 ||
            std::string_view("/\\:<>\"|?*").find(c) != std::string_view::npos)
            return false;
    // Windows drops trailing dots and blanks, so "x." and "x" would be one file, and "..." the folder above.
    if (name.back() == '.' || name.back() == ' ') return false;
    // Device names stay devices whatever extension follows ("aux.txt"), in any case, blanks ignored.
    std::string stem(name.substr(0, name.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (char& c : stem)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    static constexpr std::string_view DEVICES[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (std::string_view device : DEVICES)
        if (stem == device) return false;
    // Takes COM0 to COM9 and LPT0 to LPT9. "com1.txt" has the stem "COM1" and is refused, while
    // "COM10" has five characters and passes.
    if (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '0' &&
        stem[3] <= '9')
        return false;
    return true;
}

bool removable_folder(std::string_view folder) { return safe_name(folder) && !is_blizzard(folder); }

}  // namespace detail

std::string shown_name(const Entry& entry) { return entry.name.empty() ? entry.id : entry.name; }

std::optional<Entry> entry_from_json(const Value& value) {
    if (!value.object()) return std::nullopt;
    // The initialisers follow the order of Entry's members. The first five are all strings, so a
    // change of order in the struct would still compile here and silently mix up the fields.
    Entry entry{_text(value, "id"),
                _text(value, "url"),
                _text(value, "name"),
                _text(value, "version"),
                _text(value, "sha256"),
                _size(value),
                detail::texts(value.find("folders")),
                value};
    if (entry.id.empty() || entry.url.empty()) return std::nullopt;
    return entry;
}

fs::path addons_dir(const fs::path& install_root) {
    return platform::any_case(install_root, "Interface/AddOns");
}

// A refused catalogue and an unreachable one look the same to the caller; one that must tell them
// apart calls checked_catalogue.
std::vector<Entry> catalogue(const Source& source) {
    try {
        return checked_catalogue(source);
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<Entry> checked_catalogue(const Source& source) {
    // From the first base that answers with a catalogue holding an entry; when none does and the first
    // base's was refused for its signature or its expiry, that refusal.
    std::exception_ptr refusal;
    // A list without a usable entry counts as no answer, so the next address is asked. A refusal
    // noted on the way is dropped as soon as a later address delivers an entry.
    for (const std::string& address : source.endpoint.with_mirrors(source.url))
        if (std::vector<Entry> entries = _catalogue_at(source, address, refusal); !entries.empty())
            return entries;
    if (refusal) std::rethrow_exception(refusal);
    return {};
}

namespace {

std::vector<Entry> _catalogue_at(const Source& source, const std::string& address,
                                 std::exception_ptr& refusal) {
    try {
        const std::string body = _fetch(source, address);
        try {
            // The signature covers the body exactly as received, so it is checked before anything
            // interprets the bytes. Errors of other kinds pass on to the outer handler and leave
            // `refusal` alone.
            delivery::check_signature(source.endpoint.document(address), source.endpoint.public_key, body);
        } catch (const delivery::SignatureError&) {
            if (!refusal) refusal = std::current_exception();
            return {};
        }
        // The limits are applied to the raw text first, so that parse_json only ever works on a
        // document of bounded size and nesting.
        if (!is_utf8(body) || json_limit_breach(body, CATALOGUE_LIMITS)) return {};
        const auto document = parse_json(body);
        if (!document) return {};
        if (document->object()) try {
                delivery::check_expiry(document->find("expires"), "the addon list");
            } catch (const delivery::ExpiredError&) {
                if (!refusal) refusal = std::current_exception();
                return {};
            }
        const Value* list = document->object() ? document->find("addons") : &*document;
        const Array* items = list ? list->array() : nullptr;
        if (!items) return {};
        std::vector<Entry> entries;
        // A record that entry_from_json rejects is skipped by itself and does not cost the player
        // the rest of the list.
        for (const Value& item : *items)
            if (auto entry = entry_from_json(item)) entries.push_back(std::move(*entry));
        return entries;
    } catch (const std::exception&) {  // Unreachable, an error status, a time-out, too large, no memory.
        return {};
    }
}

}  // namespace

std::vector<Status> status(const fs::path& install_root, const std::vector<Entry>& entries) {
    const fs::path addons = addons_dir(install_root);
    // Without a game folder `addons` would be a relative path, and recover must not work on
    // whatever lies below the current directory. The lock is held only for this block.
    if (!install_root.empty()) {
        const auto lock = state_lock();
        recover(addons);  // An install that a crash interrupted is finished or undone first.
    }
    const State state = load_state();
    std::vector<Status> out;
    for (const Entry& entry : entries) {
        Status row{entry, false, {}, false};
        if (auto found = state.find(entry.id); found != state.end()) {
            const Record& record = found->second;
            row.installed = !install_root.empty() && _all_folders_present(addons, record);
            row.installed_version = record.version;
            // Versions are compared for difference, not for order: with 1.2 recorded and 1.1
            // published this is true, so the catalogue can also take an addon back to an older
            // version. An unknown version on either side never counts as an update.
            row.update = row.installed && !record.version.empty() && !entry.version.empty() &&
                         record.version != entry.version;
        }
        out.push_back(std::move(row));
    }
    return out;
}

Array status_json(const fs::path& install_root, const Source& source) {
    return status_json(install_root, catalogue(source));
}

Array status_json(const fs::path& install_root, const std::vector<Entry>& entries) {
    Array out;
    for (const Status& row : status(install_root, entries)) {
        Value value = row.entry.raw;
        // Relies on `raw` being a JSON object, which entry_from_json ensures for the entries it
        // makes. An Entry built by hand must keep to this as well, or the dereference is invalid.
        Object& members = *value.object();
        // Overwrites a member the catalogue already published under that name and appends it
        // otherwise, so the page does not get `installed` twice.
        const auto set = [&](std::string_view name, Value field) {
            for (auto& [key, member] : members)
                if (key == name) return void(member = std::move(field));
            members.emplace_back(std::string(name), std::move(field));
        };
        set("installed", row.installed);
        set("installed_version", row.installed_version);
        set("update", row.update);
        out.push_back(std::move(value));
    }
    return out;
}

bool remove(const fs::path& install_root, std::string_view addon_id, bool keep_state) {
    // Without a game folder, "Interface/AddOns" would name a folder below wherever the launcher runs.
    if (install_root.empty()) throw AddonError(std::string(NO_GAME));
    // Held until the function returns, so that no other holder of the lock can change the state
    // between loading and saving it.
    const auto lock = state_lock();
    const fs::path addons = addons_dir(install_root);
    recover(addons);
    State state = load_state();
    const auto found = state.find(std::string(addon_id));
    if (found == state.end()) return false;
    std::vector<std::string> left;
    // A recorded folder that may not be deleted is passed over without entering `left`, so it does
    // not stop the record from being dropped.
    for (const std::string& folder : found->second.folders)
        if (detail::removable_folder(folder) && !platform::remove_tree(addons / path_from_utf8(folder)))
            left.push_back(folder);
    // The record stays while files of the addon remain, so that the removal can be tried again.
    if (!left.empty()) {
        std::string folders;
        for (const std::string& folder : left) folders += (folders.empty() ? "" : ", ") + folder;
        throw AddonError(found->second.name + " was not removed completely: something has a file open in " +
                         (left.size() == 1 ? "its folder " : "its folders ") + folders + " in " +
                         utf8_of(addons) + ". Close the game completely, then try again.");
    }
    // With `keep_state` the record outlives its folders; status then finds them missing and
    // reports the addon as not installed, but still gives its recorded version.
    if (!keep_state) {
        state.erase(found);
        save_state(state);
    }
    return true;
}

}  // namespace vtl::core::addons
