/*
 * Turns one fuzz input into one bridge call and throws when the answer breaks a rule. A caller
 * builds the bridge once with probe_bridge, which refuses to go on unless the user data folder
 * lies below the scratch folder, then hands each input to probe_api. There the first byte picks
 * the operation, the rest becomes the arguments, and paths that the valve would act on are moved
 * below scratch before the call. The bridge keeps its state from one input to the next.
 */
#include "fuzz/api_probe.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "base/json.h"
#include "base/text.h"
#include "core/delivery/self_update.h"
#include "core/settings/config.h"
#include "support/reader_probes.h"

namespace vtl::test {
namespace {

// The text `[1,2]` gives two arguments and `7` gives one; text that does not parse is passed on
// whole as one text argument, so malformed input still reaches the bridge.
Array _arguments(std::string_view text) {
    std::optional<Value> value = parse_json(text);
    if (!value) return Array{Value(text)};
    if (const Array* list = value->array()) return *list;
    return Array{std::move(*value)};
}

}  // namespace

std::unique_ptr<app::Api> probe_bridge(const std::filesystem::path& scratch) {
    const std::filesystem::path data = core::settings::data_dir().lexically_normal();
    const std::filesystem::path relative = data.lexically_relative(scratch.lexically_normal());
    // With scratch /s, data at /s/data gives "data" and passes, while /home/x gives "../home/x"
    // and is refused. An empty result means that no relative path exists. The check compares names
    // and follows no links.
    if (relative.empty() || *relative.begin() == "..")
        throw std::logic_error("the per-user data folder must be below the scratch folder");
    app::ApiOptions options;
    options.cdn.base = "https://127.0.0.1:1/";
    options.manifest_url = "https://127.0.0.1:1/manifest.json";
    options.launcher_url = "https://127.0.0.1:1/launcher.json";
    options.realm_host = "127.0.0.1";
    options.temp_dir = scratch / "temp";
    options.resource_dir = scratch / "resources";
    options.self_exe = scratch / "launcher";
    std::filesystem::create_directories(options.temp_dir);
    return std::make_unique<app::Api>(std::move(options));
}

const std::vector<std::string>& probed_operations() {
    static const std::vector<std::string> names = {
        "state",       "poll",         "refresh_manifest", "check_launcher", "launcher_status",
        "cancel",      "browse",       "locate",           "inspect",        "validate",
        "set_setting", "set_ui_valve", "forget_password"};
    return names;
}

void probe_api(app::Api& api, std::string_view bytes, const std::filesystem::path& scratch) {
    if (bytes.empty()) return;
    const auto& names = probed_operations();
    const auto choice = static_cast<unsigned char>(bytes.front());
    std::string op;
    std::string_view rest = bytes.substr(1);
    if (choice >= 0xF0) {
        const std::size_t end = rest.find('\0');
        // Without a NUL, end is npos: the whole rest is the name and no argument text remains.
        op = std::string(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // A name the table has but this probe leaves out would start a process or a job.
        if (std::find(names.begin(), names.end(), op) == names.end() && [&] {
                // A name in neither list goes on to the bridge, which has to answer an unknown
                // operation properly too.
                const auto all = app::Api::operations();
                return std::find(all.begin(), all.end(), op) != all.end();
            }())
            return;
    } else {
        // Bytes 0 to 239 wrap around the thirteen names: 14 % 13 is 1, which is "poll".
        op = names[choice % names.size()];
    }
    Array args = _arguments(rest);
    const auto below_scratch = [&](const Value& path) {
        std::string text = *path.text();
        // The search resumes at the dot just replaced, so overlapping pairs are caught: "..."
        // becomes "_.." and then "__.".
        for (std::size_t at = text.find(".."); at != std::string::npos; at = text.find("..", at))
            text[at] = '_';
        // Joined as text, because the path operator / would drop the scratch folder when the right
        // side is absolute. "/etc" ends up as roots//etc below scratch.
        return Value(generic_utf8_of(scratch / "roots") + "/" + text);
    };
    if (op == "set_setting" && !args.empty() && args[0] == Value("install_root") && args.size() > 1 &&
        args[1].text())
        args[1] = below_scratch(args[1]);
    if ((op == "inspect" || op == "validate") && !args.empty() && args[0].text())
        args[0] = below_scratch(args[0]);

    const app::Api::Answer answer = api.call(op, args);
    if (!answer.ok && answer.error.empty())
        throw PropertyBroken("the bridge failed the call " + op + " without saying why");
    if (answer.ok && !answer.error.empty())
        throw PropertyBroken("the bridge answered " + op + " with both a result and an error");
    // The text is dropped; the call is there to run the writer over whatever the bridge answered.
    dump_json(answer.value);

    // The launcher feed's version is compared the same way: never both ways at once, never with itself.
    const std::string a = op, b(rest);
    if (core::delivery::newer(a, b) && core::delivery::newer(b, a))
        throw PropertyBroken("each of two versions is newer than the other: " + a + " / " + b);
    if (core::delivery::newer(b, b)) throw PropertyBroken("a version is newer than itself: " + b);
}

}  // namespace vtl::test
