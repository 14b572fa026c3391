/*
 * Feeds arbitrary bytes to the JSON, manifest, AddOns.txt and Config.wtf readers and checks that
 * what they accept survives a round trip. A probe parses its input, writes the result out or
 * applies a change, reads that back and compares; a mismatch goes through require_property and
 * leaves as PropertyBroken. Inputs that carry several texts are cut by nul_parts, and kept_inputs
 * loads stored inputs from the source tree. probe_wtf works on real files and clears its folder
 * below `scratch` first, so two runs at the same time must not share one.
 */
#include "support/reader_probes.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <system_error>

#include "base/errors.h"
#include "base/json.h"
#include "base/text.h"
#include "core/delivery/manifest.h"
#include "core/guards/addons_txt.h"
#include "core/guards/valve.h"
#include "core/launch/client_files.h"
#include "core/launch/wtf.h"
#include "core/settings/config.h"

namespace vtl::test {
namespace fs = std::filesystem;

// The caller builds `what` before the call, so its text is paid for even when the property holds.
void require_property(bool holds, const std::string& what) {
    if (!holds) throw PropertyBroken(what);
}

void put_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    // Binary mode keeps line ends as given on Windows, and truncation leaves no tail of a longer
    // earlier file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A stream that did not open yields the end iterator at once, which gives the empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Judges by text alone and never touches the disk. The path must pass the POSIX reading first,
// then a walk over its parts as Windows sees them.
bool stays_inside(std::string_view relative) {
    const fs::path root = "/fuzz/root";
    const fs::path inside = (root / path_from_utf8(relative)).lexically_normal().lexically_relative(root);
    // An absolute path replaces the root when joined, so "/etc" comes out here as "../../etc" and
    // is refused like any other climb.
    if (inside.empty() || inside.is_absolute() || *inside.begin() == "..") return false;
    std::string windows(relative);
    std::replace(windows.begin(), windows.end(), '\\', '/');
    // A leading separator would start from the drive's root, and a colon can name a drive or a
    // stream, so both are refused wherever the rest leads.
    if (windows.starts_with('/') || windows.find(':') != std::string::npos) return false;
    int depth = 0;
    std::size_t start = 0;
    // With <= an empty path or a trailing separator still gives one last empty part, which leaves
    // the depth alone; start then passes the size and ends the loop.
    while (start <= windows.size()) {
        std::size_t end = windows.find('/', start);
        if (end == std::string::npos) end = windows.size();
        const std::string_view part = std::string_view(windows).substr(start, end - start);
        // Windows drops trailing dots and blanks from a name, so "..." and ".. " are ".." there.
        const std::size_t kept = part.find_last_not_of(". ");
        // A part of dots and blanks alone climbs if it holds "..", and otherwise counts for
        // nothing, as "." does.
        if (kept == std::string_view::npos && part.find("..") != std::string_view::npos)
            --depth;
        else if (kept != std::string_view::npos)
            ++depth;
        // Checked after each part, because a later name could hide the climb: "a/.. /../b" goes 1,
        // 0, -1 and is refused here, though it would end at 0.
        if (depth < 0) return false;
        start = end + 1;
    }
    // Depth 0 names the folder itself, as "a/.." does, and not something inside it.
    return depth > 0;
}

namespace {

// An AddOns.txt as the client reads it: the lines of shipped addons by addon, in order, and every other
// line in order, without line ends.
struct AddonsTxtView {
    std::map<std::string, std::vector<std::string>> shipped;
    std::vector<std::string> others;
    // Left out of the comparison below; probe_addons_txt reads it to decide whether the file must
    // come back byte for byte.
    std::size_t most_lines_of_one_addon = 0;

    // Order counts among the lines of one addon and among the other lines, but not between these
    // groups, so a shipped addon's lines may move as a block.
    bool operator==(const AddonsTxtView& other) const {
        return shipped == other.shipped && others == other.others;
    }
};

AddonsTxtView _view(std::string_view bytes, const core::guards::ShippedMap& shipped) {
    AddonsTxtView view;
    for (const core::guards::Line& line : core::guards::detail::split(bytes)) {
        const auto state = line.parsed();
        // A line that does not parse, or that names an addon outside `shipped`, is kept with the
        // others, so no line drops out of the comparison.
        if (state && shipped.contains(state->name)) {
            auto& lines = view.shipped[state->name];
            lines.push_back(line.body);
            view.most_lines_of_one_addon = std::max(view.most_lines_of_one_addon, lines.size());
        } else {
            view.others.push_back(line.body);
        }
    }
    return view;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> kept_inputs(std::string_view target) {
    const fs::path folder = fs::path(VTL_SOURCE_DIR) / "tests/data" / (std::string(target) + "_crashers");
    std::vector<std::pair<std::string, std::string>> inputs;
    std::error_code ec;
    // With the error code, a target that has no folder gives an empty list instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().filename() != "README")
            inputs.emplace_back(entry.path().filename().string(), file_bytes(entry.path()));
    // Directory order is unspecified; sorting makes runs repeatable.
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

// The result always has at least one part: empty input gives one empty text, and "a" followed by
// NUL gives "a" and an empty text. Callers rely on this when they take the first part unchecked.
std::vector<std::string> nul_parts(std::string_view bytes) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = bytes.find('\0', start);
        parts.emplace_back(
            bytes.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

void probe_json(std::string_view bytes) {
    // The answer is not used; the call is there to run the limit check on raw input, including
    // input the parser then refuses.
    json_limit_breach(bytes, JsonLimits{.max_bytes = 4096, .max_depth = 8});
    const std::optional<Value> first = parse_json(bytes);
    if (!first) return;
    const std::string text = dump_json(*first);
    const std::optional<Value> second = parse_json(text);
    require_property(second.has_value(), "the written form of a value read is not JSON: " + text);
    require_property(*second == *first, "the written form reads back as another value: " + text);
    // Equal values could still be written differently, so the text is compared as well.
    require_property(dump_json(*second) == text, "writing a value read back gives other text: " + text);

    // Any JSON value goes in, not just one shaped like settings, so what comes out must already be
    // in a form that storing does not alter.
    const core::settings::Settings settings = core::settings::settings_from_json(*first);
    const Value stored = core::settings::to_json(settings);
    require_property(core::settings::settings_from_json(stored) == settings,
                     "the settings change through their stored form");
    const std::optional<Value> reread = parse_json(dump_json(stored));
    require_property(reread && core::settings::settings_from_json(*reread) == settings,
                     "the settings change through the settings file's text");
}

void probe_manifest(std::string_view bytes) {
    core::delivery::Manifest manifest;
    try {
        manifest = core::delivery::parse_manifest(bytes);
    } catch (const core::delivery::ManifestError&) {
        // A refusal is a valid answer to arbitrary bytes, so nothing is left to check.
        return;
    }
    for (const core::delivery::FileRecord& file : manifest.files) {
        require_property(core::delivery::is_safe_path(file.path),
                         "an accepted manifest names an unsafe path: " + file.path);
        // stays_inside judges the path separately from is_safe_path, so a gap in the reader's own
        // rule shows up here.
        require_property(stays_inside(file.path),
                         "an accepted manifest path leaves the folder: " + file.path);
        const fs::path root = "/fuzz/install";
        const fs::path below = core::delivery::file_below(root, file.path).lexically_normal();
        const fs::path inside = below.lexically_relative(root);
        // A result outside the root begins with "..": "/fuzz/other" would give "../other".
        require_property(!inside.empty() && *inside.begin() != "..",
                         "file_below leaves the folder: " + file.path);
    }
    const std::string written = core::delivery::to_json(manifest);
    core::delivery::Manifest again;
    try {
        again = core::delivery::parse_manifest(written);
    } catch (const core::delivery::ManifestError& e) {
        // The same exception that ends the probe quietly above is a broken property here, since
        // the text comes from an accepted manifest.
        throw PropertyBroken(std::string("an accepted manifest's written form is refused: ") + e.what());
    }
    require_property(core::delivery::to_json(again) == written, "an accepted manifest reads back otherwise");
}

void probe_addons_txt(std::string_view bytes) {
    namespace guards = core::guards;
    const std::vector<std::string> parts = nul_parts(bytes);
    const std::string& file = parts.front();
    require_property(guards::detail::join(guards::detail::split(file)) == file, "split and join lose bytes");

    // Shipped addons are folder names of our own archive: plain ASCII names.
    guards::ShippedMap shipped;
    // The limit of eight counts accepted names, so refused parts do not use it up.
    for (std::size_t i = 1; i < parts.size() && shipped.size() < 8; ++i) {
        const std::string& name = parts[i];
        if (name.empty() || name.size() > 64 ||
            name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-") !=
                std::string::npos)
            continue;
        // The key is the lower-case name and emplace keeps the first entry, so "Foo" followed by
        // "foo" leaves one addon spelled "Foo".
        shipped.emplace(ascii_lower(name), name);
    }
    // Runs twice: once with the file as given, once with no file at all, where release must delete
    // what engaging created.
    for (const std::optional<std::string>& before :
         {std::optional<std::string>(file), std::optional<std::string>()}) {
        const guards::EngagePlan plan = guards::detail::engage_content(before, shipped, {}, true);
        // A plan without content means nothing is to be written, so the earlier text stands; a
        // missing file counts as empty.
        const std::string after = plan.content.value_or(before.value_or(""));
        // The second run gets the record the first one made, as a later engage would.
        const guards::EngagePlan again = guards::detail::engage_content(after, shipped, plan.entry, true);
        require_property(!again.content, "engaging a second time changes the file again");
        require_property(again.entry == plan.entry, "engaging a second time changes the record");
        const guards::ReleasePlan released = guards::detail::release_content(after, plan.entry);
        if (!before) {
            require_property(released.action == guards::ReleasePlan::Action::Delete || shipped.empty(),
                             "a file the valve created is not deleted on release");
            continue;
        }
        // Unless release asks for a write, the file stays as engaging left it.
        const std::string restored =
            released.action == guards::ReleasePlan::Action::Write ? released.content : after;
        require_property(released.action != guards::ReleasePlan::Action::Delete,
                         "release deletes the player's file");
        // A last line without a terminator gets one when the valve's line goes after it; that stays.
        const bool unterminated = !file.empty() && file.back() != '\n' && file.back() != '\r';
        // For example, "x" without a line end may come back as "x" plus CR LF.
        const bool exact = restored == file || (unterminated && restored == file + "\r\n");
        const AddonsTxtView was = _view(file, shipped), is = _view(restored, shipped);
        require_property(was == is, "engage then release changes the file as the client reads it");
        // Several lines of one addon come back together, where the first of them stood; one comes back
        // byte for byte.
        require_property(exact || was.most_lines_of_one_addon > 1,
                         "engage then release does not give the file back");
    }

    // The same first part doubles as the ownership record, so this half runs when it happens to be
    // JSON. The first clean_ownership may drop things; cleaning its stored form must then change
    // nothing.
    if (const std::optional<Value> stored = parse_json(file)) {
        const guards::Ownership record = guards::clean_ownership(*stored);
        require_property(guards::clean_ownership(guards::to_value(record)) == record,
                         "the ownership record changes through its stored form");
    }
}

void probe_wtf(std::string_view bytes, const fs::path& scratch) {
    namespace launch = core::launch;
    const std::vector<std::string> parts = nul_parts(bytes);
    const std::string& config = parts[0];
    const std::string realmlist = parts.size() > 1 ? parts[1] : std::string();
    launch::CvarChanges changes;
    // Pairs start at the third part. A last name without a value is dropped, and an empty value
    // still sets, since just the single byte 0x01 removes.
    for (std::size_t i = 2; i + 1 < parts.size() && changes.size() < 16; i += 2)
        changes.emplace_back(parts[i], parts[i + 1] == "\x01" ? std::nullopt : std::optional(parts[i + 1]));

    const fs::path root = scratch / "game";
    // Clears what an earlier input left, so the result depends on this input alone.
    fs::remove_all(root);
    put_file(launch::config_wtf(root), config);
    put_file(root / "realmlist.wtf", realmlist);
    // Reuses the Config.wtf bytes so that the second realm list also starts from arbitrary text.
    put_file(root / "Data" / "enUS" / "realmlist.wtf", config);

    const launch::WtfText before = launch::parse_config_wtf(config);
    launch::set_cvars(root, changes);
    const launch::WtfText after = launch::parse_config_wtf(file_bytes(launch::config_wtf(root)));
    require_property(after.other_lines == before.other_lines, "the merge changes lines it does not set");
    const auto named = [&](const std::string& name) {
        return std::any_of(changes.begin(), changes.end(),
                           [&](const auto& change) { return change.first == name; });
    };
    for (const launch::Cvar& cvar : before.cvars) {
        // CVars named in the changes are judged in the next loop.
        if (named(cvar.name)) continue;
        const std::string* kept = launch::find_cvar(after.cvars, cvar.name);
        require_property(kept && *kept == cvar.value, "the merge loses or changes the CVar " + cvar.name);
    }
    for (const auto& change : changes) {
        const std::string& name = change.first;
        // The last change of a name decides: a value the file can carry is set, anything else removed.
        const auto last =
            std::find_if(changes.rbegin(), changes.rend(), [&](const auto& c) { return c.first == name; });
        // Compares addresses, so `change` must stay a reference into `changes`. With A=1 then A=2
        // the search from the back finds the second entry, and the first is skipped.
        if (&*last != &change) continue;
        const std::string* now = launch::find_cvar(after.cvars, name);
        if (change.second && launch::representable(*change.second) && launch::valid_cvar_name(name))
            require_property(now && *now == *change.second, "a set CVar does not hold its value: " + name);
        else
            require_property(now == nullptr, "a removed or unwritable CVar stays: " + name);
    }

    // Must be lower case, because the file's text is lowered before it is compared with this name.
    const std::string host = "logon.vantorel.test";
    const std::vector<fs::path> written = launch::set_realmlist(root, host);
    // The two are the lists put above, in the game folder and in Data/enUS.
    require_property(written.size() == 2, "a realm list was left out");
    for (const fs::path& list : written)
        require_property(ascii_lower(trim_white_space(file_bytes(list))) == "set realmlist " + host,
                         "a realm list does not hold the realm line: " + list.string());
}

}  // namespace vtl::test
