// A stand-in for the game client, for tests only. Tests copy it into an install folder as Wow.exe; it is
// started with no arguments and the install folder as working folder, and it does what the launcher
// relies on the client and the realm's login script to do:
//   1. at start, reads every realmlist.wtf (Data/*/realmlist.wtf and the one beside it) and WTF/Config.wtf
//      into memory;
//   2. at the login screen, reads Interface/GlueXML/VantorelSession.lua when present, then empties both
//      carriers (that file, left at zero bytes, and the vantorelSession CVar in memory) before "logging in";
//   3. when it exits, rewrites WTF/Config.wtf from memory: "SET name "value"" lines only.
// It shares no code with the launcher: it reads the files its own way, as a foreign program would.
//
// As the launcher passes no arguments, it is steered by fake_wow.json beside the executable (all optional):
//   run_ms          how long it plays after logging in (default 0)
//   login_after_ms  how long the login screen takes to appear after the start (default 0)
//   exit_when       a file: it plays until that file exists, at most ten minutes (in addition to run_ms)
//   record          where to write its record (default fake_wow.record.json beside the executable)
//   exit_code       its exit code (default 0)
//   clear_carriers  whether the login script empties the carriers (default true)
//   rewrite_config  whether it rewrites Config.wtf at exit (default true; false is a crash)
//   set_cvars       {name: value} changed in memory while playing, written at exit
// The record (JSON) is rewritten at each step, with "phase" "started", "logged_in" and "exited":
//   arguments, working_dir, open_handles (descriptors above 2 it was given), realmlists {relative path:
//   text}, config_wtf_found, cvars {name: value} as read, session (null, or {text, account, secret}),
//   session_cvar (null or its value), logged_in_as, account_name.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/text.h"
#include "platform/program.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Cvars = std::vector<std::pair<std::string, std::string>>;

constexpr const char* SESSION_FILE = "Interface/GlueXML/VantorelSession.lua";
constexpr const char* SESSION_CVAR = "vantorelSession";

std::optional<std::string> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string latin1_to_utf8(const std::string& bytes) {
    std::string out;
    for (unsigned char b : bytes) {
        if (b < 0x80) {
            out += static_cast<char>(b);
        } else {
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

bool iequals(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return i == a.size() && !b[i];
}

// The client's own reading: SET, a name, and a quoted value up to the line's last quote.
Cvars read_config(const std::string& text) {
    Cvars cvars;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t verb = line.find_first_not_of(" \t");
        if (verb == std::string::npos) continue;
        const std::size_t verb_end = line.find_first_of(" \t", verb);
        if (verb_end == std::string::npos || !iequals(line.substr(verb, verb_end - verb), "SET")) continue;
        const std::size_t name = line.find_first_not_of(" \t", verb_end);
        if (name == std::string::npos) continue;
        const std::size_t name_end = line.find_first_of(" \t", name);
        if (name_end == std::string::npos) continue;
        const std::size_t open = line.find('"', name_end);
        const std::size_t close = line.rfind('"');
        if (open == std::string::npos || close == open) continue;
        const std::string key = line.substr(name, name_end - name);
        const std::string value = line.substr(open + 1, close - open - 1);
        bool found = false;
        for (auto& [k, v] : cvars)
            if (k == key) v = value, found = true;
        if (!found) cvars.emplace_back(key, value);
    }
    return cvars;
}

// The value of `NAME = "...";` in the session file, with Lua's \\, \" and \ddd escapes undone.
Json lua_global(const std::string& text, const std::string& name) {
    const std::size_t at = text.find(name + " = \"");
    if (at == std::string::npos) return nullptr;
    std::string value;
    for (std::size_t i = at + name.size() + 4; i < text.size(); ++i) {
        if (text[i] == '"') return value;
        if (text[i] == '\\' && i + 1 < text.size()) {
            ++i;
            if (std::isdigit(static_cast<unsigned char>(text[i]))) {
                int code = 0;
                for (int n = 0; n < 3 && i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]));
                     ++n, ++i)
                    code = code * 10 + (text[i] - '0');
                value += static_cast<char>(code);
                --i;
                continue;
            }
        }
        value += text[i];
    }
    return nullptr;
}

Json open_handles() {
    Json handles = Json::array();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
        const int fd = std::stoi(entry.path().filename().string());
        const std::string target = fs::read_symlink(entry.path(), ec).string();
        const bool own_listing = target.rfind("/proc/", 0) == 0 && target.size() > 3 &&
                                 target.compare(target.size() - 3, 3, "/fd") == 0;
        if (fd > 2 && !own_listing) handles.push_back({{"fd", fd}, {"target", target}});
    }
    return handles;
}

void sleep_ms(long long ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

struct Run {
    fs::path record_path;
    Json record;

    void save(const char* phase) {
        record["phase"] = phase;
        const fs::path temp = fs::path(record_path) += ".tmp";
        write_bytes(temp, record.dump(2, ' ', false, Json::error_handler_t::replace));
        // Tests read the record while the client runs, and Windows (Wine too) refuses a rename over a
        // file that a reader holds open, however it shares it. On a busy machine a reader can hold it
        // for long, so the replace is tried again until it passes: a phase that was never written
        // would keep a test waiting for it in vain.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::error_code ec;
        for (fs::rename(temp, record_path, ec); ec && std::chrono::steady_clock::now() < give_up;
             fs::rename(temp, record_path, ec))
            sleep_ms(5);
    }
};

}  // namespace

int main(int raw_argc, char** raw_argv) {
    const Json handles = open_handles();  // First, before this program opens anything itself.
    // Paths travel as UTF-8 here, as in the launcher: an install folder may be named outside ASCII.
    using vtl::path_from_utf8;
    using vtl::utf8_of;
    const std::vector<std::string> args = vtl::platform::utf8_args(raw_argc, raw_argv);
    const fs::path cwd = fs::current_path();
    const fs::path exe = fs::absolute(path_from_utf8(args.at(0)));
    Json control = Json::object();
    if (auto text = read_bytes(exe.parent_path() / "fake_wow.json")) control = Json::parse(*text);

    Run run;
    run.record_path =
        path_from_utf8(control.value("record", utf8_of(exe.parent_path() / "fake_wow.record.json")));
    Json& r = run.record;
    r["arguments"] = std::vector<std::string>(args.begin() + 1, args.end());
    r["working_dir"] = utf8_of(cwd);
    r["open_handles"] = handles;

    // 1. What the client reads when it starts.
    r["realmlists"] = Json::object();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(cwd / "Data", ec)) {
        if (auto text = read_bytes(entry.path() / "realmlist.wtf"))
            r["realmlists"]["Data/" + utf8_of(entry.path().filename()) + "/realmlist.wtf"] = *text;
    }
    if (auto text = read_bytes(cwd / "realmlist.wtf")) r["realmlists"]["realmlist.wtf"] = *text;
    const fs::path config = cwd / "WTF" / "Config.wtf";
    const auto config_text = read_bytes(config);
    r["config_wtf_found"] = config_text.has_value();
    Cvars cvars = config_text ? read_config(*config_text) : Cvars{};
    r["cvars"] = Json::object();
    for (const auto& [name, value] : cvars) r["cvars"][name] = value;
    run.save("started");

    // 2. The login screen and the realm's login script.
    sleep_ms(control.value("login_after_ms", 0LL));
    const fs::path session = cwd / SESSION_FILE;
    r["session"] = nullptr;
    if (auto text = read_bytes(session)) {
        const std::string utf8 = latin1_to_utf8(*text);
        r["session"] = {{"text", utf8},
                        {"account", lua_global(utf8, "VANTOREL_ACCOUNT")},
                        {"secret", lua_global(utf8, "VANTOREL_SECRET")}};
    }
    r["session_cvar"] = nullptr;
    for (const auto& [name, value] : cvars)
        if (name == SESSION_CVAR) r["session_cvar"] = value;
    if (control.value("clear_carriers", true)) {
        if (fs::exists(session)) write_bytes(session, "");
        std::erase_if(cvars, [](const auto& cvar) { return cvar.first == SESSION_CVAR; });
    }
    r["logged_in_as"] = r["session"].is_null() ? Json(nullptr) : r["session"]["account"];
    r["account_name"] = nullptr;
    for (const auto& [name, value] : cvars)
        if (name == "accountName") r["account_name"] = value;
    run.save("logged_in");

    // 3. Playing, then the exit, which writes Config.wtf from memory.
    sleep_ms(control.value("run_ms", 0LL));
    if (control.contains("exit_when")) {
        // At most ten minutes, longer than any test waits: a failed test that never writes the signal
        // does not leave the client playing for ever.
        const fs::path signal = control["exit_when"].get<std::string>();
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(10);
        while (!fs::exists(signal) && std::chrono::steady_clock::now() < give_up) sleep_ms(10);
    }
    const Json changes = control.contains("set_cvars") ? control["set_cvars"] : Json::object();
    for (const auto& [name, value] : changes.items()) {
        bool found = false;
        for (auto& [k, v] : cvars)
            if (k == name) v = value.get<std::string>(), found = true;
        if (!found) cvars.emplace_back(name, value.get<std::string>());
    }
    if (control.value("rewrite_config", true)) {
        std::string text;
        for (const auto& [name, value] : cvars) text += "SET " + name + " \"" + value + "\"\r\n";
        fs::create_directories(config.parent_path(), ec);
        write_bytes(config, text);
    }
    run.save("exited");
    return control.value("exit_code", 0);
}
