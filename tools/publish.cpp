// vantorel-tool publish SRC_DIR STORE_DIR [--rules RULES.json] [--components COMPONENTS.json]
//                       [--expires UTC] [--sign KEY_FILE]
#include "core/delivery/publish.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "base/text.h"
#include "core/delivery/signed_document.h"
#include "platform/fs.h"
#include "tools/args.h"
#include "tools/commands.h"
#include "tools/progress.h"
#include "tools/sign.h"

namespace vtl::tools {
namespace {

namespace fs = std::filesystem;

// Without a component list, the components are the rules' own, in the order they first appear.
std::vector<core::delivery::Component> _components_of(const std::vector<core::delivery::Rule>& rules) {
    // Rules for base, hd and base again give base, hd: a repeated component keeps its first place.
    std::vector<core::delivery::Component> out;
    for (const core::delivery::Rule& rule : rules) {
        // An exclude rule leaves files out, so its component does not count.
        if (rule.exclude) continue;
        bool known = false;
        for (const core::delivery::Component& c : out) known = known || c.id == rule.component;
        if (!known) out.push_back({rule.component, "{}", 0, 0});
    }
    return out;
}

// Throws at the first rule that is not an exclusion and whose component is not in the list. The
// check goes one way only: a listed component that no rule uses is accepted.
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

// Arguments, rules, components, expiry and key are all checked before the store folder is created,
// so a mistake in any of them leaves the store as it was. Failures are thrown; the only code
// returned is 0.
int publish_main(int argc, char** argv) {
    const Args args = parse_args(argc, argv, 2, {"--rules", "--components", "--expires", "--sign"});
    const fs::path source = path_from_utf8(args.positional[0]);
    const fs::path store = path_from_utf8(args.positional[1]);
    if (!fs::is_directory(source)) throw std::invalid_argument(utf8_of(source) + " is not a folder");

    std::vector<core::delivery::Rule> rules;
    if (const auto file = args.value("--rules")) {
        rules = core::delivery::parse_rules(platform::read_file(path_from_utf8(*file)));
    } else {
        // Without --rules, a single rule with an empty prefix, which every path starts with, puts
        // the files in the component "base".
        core::delivery::Rule everything;
        everything.component = "base";
        everything.prefix = "";
        rules.push_back(everything);
    }
    std::vector<core::delivery::Component> components = _components_of(rules);
    // The given list replaces the derived one and is not merged with it, so it has to name the
    // component of every rule that does not exclude. The derived list passes the check below by
    // construction.
    if (const auto file = args.value("--components"))
        components = core::delivery::parse_components(platform::read_file(path_from_utf8(*file)));
    _check_rules_name_components(rules, components);
    const std::string expires = args.value("--expires").value_or("");
    // An empty value counts as no expiry and is handed to publish as it is. Text that does not
    // parse is a usage error, while a well-formed time that is not in the future is an invalid
    // argument.
    if (!expires.empty()) {
        const auto moment = core::delivery::utc_time(expires);
        if (!moment) throw UsageError("--expires takes a UTC time such as 2027-01-31T18:00:00Z");
        if (*moment <= std::chrono::system_clock::now())
            throw std::invalid_argument("--expires " + expires + " has passed already");
    }
    // The key is read before anything is published, so that a wrong key file changes nothing.
    std::optional<std::string> seed;
    if (const auto key_file = args.value("--sign")) seed = read_private_key(path_from_utf8(*key_file));

    fs::create_directories(store);
    ProgressLine line("hashing");
    const core::delivery::PublishReport report = core::delivery::publish(
        source, store, rules, components,
        [&](std::uint64_t done, std::uint64_t total, const std::string&) { line.update(done, total); },
        expires);
    // Ends the redrawn line on the error stream before the results are printed, so that they do
    // not run on behind the bar on a terminal.
    line.finish();
    if (seed) {
        // Signing comes after publish, so that the signatures cover the documents as this run left
        // them. manifest.json is passed on without looking for it, so its absence is not silently
        // skipped; the other names are taken only if the store holds them, whichever run wrote
        // them.
        std::vector<fs::path> documents;
        for (const std::string& name : SIGNED_DOCUMENTS)
            if (name == "manifest.json" || fs::exists(store / name)) documents.push_back(store / name);
        sign_documents(*seed, documents);
        std::string names;
        for (const fs::path& d : documents) names += (names.empty() ? "" : ", ") + utf8_of(d.filename());
        std::printf("signed %s\n", names.c_str());
    }
    const core::delivery::Totals& totals = report.manifest.totals;
    const std::string summary = "published " + count_of(totals.files, "file") + " (" +
                                human_bytes(static_cast<double>(totals.bytes)) + ") as version " +
                                report.manifest.version + ": " + count_of(totals.chunks, "chunk object") +
                                ", " + std::to_string(report.chunks_written) + " new (" +
                                human_bytes(static_cast<double>(report.bytes_written)) + "); " +
                                count_of(totals.excluded, "file") + " left out";
    // The summary is passed as an argument, not as the format, so a percent sign in the version is
    // printed as it stands.
    std::printf("%s\n", summary.c_str());
    return 0;
}

}  // namespace vtl::tools
