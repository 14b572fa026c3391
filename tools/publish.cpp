// vantorel-tool publish SRC_DIR STORE_DIR [--rules RULES.json] [--components COMPONENTS.json]
#include "core/delivery/publish.h"

#include <cstdio>
#include <filesystem>

#include "base/text.h"
#include "platform/fs.h"
#include "tools/args.h"
#include "tools/commands.h"
#include "tools/progress.h"

namespace vtl::tools {
namespace {

namespace fs = std::filesystem;

// Without a component list, the components are the rules' own, in the order they first appear.
std::vector<core::delivery::Component> _components_of(const std::vector<core::delivery::Rule>& rules) {
    std::vector<core::delivery::Component> out;
    for (const core::delivery::Rule& rule : rules) {
        // An excluding rule assigns its files to no component, so whatever it names must not enter
        // the list.
        if (rule.exclude) continue;
        bool known = false;
        // A linear search keeps the order of first appearance, which a set would lose: rules for
        // base, extra, base give base, extra.
        for (const core::delivery::Component& c : out) known = known || c.id == rule.component;
        if (!known) out.push_back({rule.component, "{}", 0, 0});
    }
    return out;
}

// Throws at the first including rule whose component is not listed. A list derived by
// _components_of passes by construction, so this matters when --components replaced it.
void _check_rules_name_components(const std::vector<core::delivery::Rule>& rules,
                                  const std::vector<core::delivery::Component>& components) {
    for (const core::delivery::Rule& rule : rules) {
        if (rule.exclude) continue;
        bool known = false;
        for (const core::delivery::Component& c : components) known = known || c.id == rule.component;
        if (!known)
            throw std::invalid_argument("the rules name the component \"" + rule.component +
                                        "\", which the component list lacks");
    }
}

}  // namespace

int publish_main(int argc, char** argv) {
    const Args args = parse_args(argc, argv, 2, {"--rules", "--components"});
    const fs::path source = path_from_utf8(args.positional[0]);
    const fs::path store = path_from_utf8(args.positional[1]);
    if (!fs::is_directory(source)) throw std::invalid_argument(utf8_of(source) + " is not a folder");

    std::vector<core::delivery::Rule> rules;
    if (const auto file = args.value("--rules")) {
        rules = core::delivery::parse_rules(platform::read_file(path_from_utf8(*file)));
    } else {
        // An empty prefix begins every path, so this single rule puts the whole folder into
        // "base".
        core::delivery::Rule everything;
        everything.component = "base";
        everything.prefix = "";
        rules.push_back(everything);
    }
    // The derived list is the fallback; a --components file replaces it entirely and is not merged
    // with it.
    std::vector<core::delivery::Component> components = _components_of(rules);
    if (const auto file = args.value("--components"))
        components = core::delivery::parse_components(platform::read_file(path_from_utf8(*file)));
    // Checked before the store folder is created, so a mismatch between the two lists leaves
    // nothing behind on disk.
    _check_rules_name_components(rules, components);

    fs::create_directories(store);
    ProgressLine line("hashing");
    // The callback holds `line` by reference and drops its third argument, since the display shows
    // byte counts only.
    const core::delivery::PublishReport report = core::delivery::publish(
        source, store, rules, components,
        [&](std::uint64_t done, std::uint64_t total, const std::string&) { line.update(done, total); });
    // On a terminal the progress line has no newline yet; ending it here keeps the summary from
    // starting in the middle of it.
    line.finish();
    // The totals describe the whole published version, while chunks_written and bytes_written
    // cover this run alone. A result may read "published 2 files (12.0 MiB) as version V: 3 chunk
    // objects, 1 new (4.00 MiB); 0 files left out".
    const core::delivery::Totals& totals = report.manifest.totals;
    const std::string summary = "published " + count_of(totals.files, "file") + " (" +
                                human_bytes(static_cast<double>(totals.bytes)) + ") as version " +
                                report.manifest.version + ": " + count_of(totals.chunks, "chunk object") +
                                ", " + std::to_string(report.chunks_written) + " new (" +
                                human_bytes(static_cast<double>(report.bytes_written)) + "); " +
                                count_of(totals.excluded, "file") + " left out";
    std::printf("%s\n", summary.c_str());
    return 0;
}

}  // namespace vtl::tools
