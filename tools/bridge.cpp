// vantorel-tool bridge [--folder PATH]... [--cdn URL] [--ca-file PEM] [--self EXE] [--realm-host HOST]
//
// The page's bridge without a window: one JSON call per line on standard input,
// {"id":1,"op":"state","args":[]}, one answer per line on standard output, {"id":1,"ok":true,"value":...}
// or {"id":1,"ok":false,"error":"..."}. Calls are served at once, each on its own thread, as the window's
// toolkit serves them, so answers may come in another order than the calls. The folder dialog answers
// the --folder paths in order, then "cancelled". When the bridge destroys its window the line
// {"event":"window_destroyed"} is written. At the end of the input the tool waits for the calls in
// flight and for its exit waits (an autologin carrier still to be taken off the disk), then ends.
#include <cstdio>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/api.h"
#include "base/json.h"
#include "tools/commands.h"

namespace vtl::tools {
namespace {

using vtl::Value;

/// A value as JSON text on one line.
std::string _compact(const Value& value) {
    if (const vtl::Array* items = value.array()) {
        std::string out = "[";
        for (std::size_t i = 0; i < items->size(); ++i) {
            if (i) out.push_back(',');
            out.append(_compact((*items)[i]));
        }
        out.push_back(']');
        return out;
    }
    if (const vtl::Object* members = value.object()) {
        std::string out = "{";
        for (std::size_t i = 0; i < members->size(); ++i) {
            if (i) out.push_back(',');
            out.append(vtl::dump_json(Value((*members)[i].first)));
            out.push_back(':');
            out.append(_compact((*members)[i].second));
        }
        out.push_back('}');
        return out;
    }
    return vtl::dump_json(value);  // a scalar is written on one line
}

/// Standard output shared by the call threads: one whole line at a time.
class Output {
public:
    void line(const std::string& text) {
        std::scoped_lock lock(m_mutex);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

private:
    std::mutex m_mutex;
};

/// The window of the headless bridge: the folder dialog answers from a script, and destroying the
/// window is reported on the output.
class ScriptedWindow final : public app::Window {
public:
    ScriptedWindow(std::deque<std::string> folders, std::shared_ptr<Output> output)
        : m_folders(std::move(folders)), m_output(std::move(output)) {}

    void minimize() override { _check(); }
    void destroy() override {
        {
            std::scoped_lock lock(m_mutex);
            _check_locked();
            m_gone = true;
        }
        m_output->line(R"({"event":"window_destroyed"})");
    }
    std::vector<std::string> choose_folder() override {
        std::scoped_lock lock(m_mutex);
        _check_locked();
        if (m_folders.empty()) return {};
        std::string next = std::move(m_folders.front());
        m_folders.pop_front();
        return {std::move(next)};
    }

private:
    void _check() {
        std::scoped_lock lock(m_mutex);
        _check_locked();
    }
    void _check_locked() const {
        if (m_gone) throw std::runtime_error("the window has been destroyed");
    }

    std::mutex m_mutex;
    std::deque<std::string> m_folders;
    bool m_gone = false;
    std::shared_ptr<Output> m_output;
};

std::string _answer(const Value& id, const app::Api::Answer& answer) {
    std::string line = "{\"id\":" + _compact(id) + ",\"ok\":" + (answer.ok ? "true" : "false");
    if (answer.ok) return line + ",\"value\":" + _compact(answer.value) + "}";
    return line + ",\"error\":" + vtl::dump_json(Value(answer.error)) + "}";
}

void _serve(app::Api& api, Output& output, const std::string& text) {
    const std::optional<Value> call = vtl::parse_json(text);
    const Value* id = call ? call->find("id") : nullptr;
    const Value request_id = id ? *id : Value();
    const Value* op = call ? call->find("op") : nullptr;
    const Value* args = call ? call->find("args") : nullptr;
    if (!call || !call->object() || !op || !op->text() || (args && !args->array() && !args->is_null())) {
        output.line(_answer(request_id, {false, Value(),
                                         "A call is one JSON object per line: "
                                         "{\"id\": ..., \"op\": \"name\", \"args\": [...]}."}));
        return;
    }
    const vtl::Array none;
    output.line(_answer(request_id, api.call(*op->text(), args && args->array() ? *args->array() : none)));
}

}  // namespace

int bridge_main(int argc, char** argv) {
    app::ApiOptions options;
    std::deque<std::string> folders;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (i + 1 >= argc) throw std::invalid_argument("unknown option or missing value: " + word);
        const std::string value = argv[++i];
        if (word == "--folder") {
            folders.push_back(value);
        } else if (word == "--cdn") {
            if (value.empty() || value.back() != '/') throw std::invalid_argument("--cdn must end with /");
            options.cdn.base = value;
            options.manifest_url = value + "manifest.json";
            options.launcher_url = value + "launcher.json";
        } else if (word == "--ca-file") {
            options.cdn.ca_file = value;
        } else if (word == "--self") {
            options.self_exe = value;
        } else if (word == "--realm-host") {
            options.realm_host = value;
        } else {
            throw std::invalid_argument("unknown option " + word);
        }
    }
    auto exit_waits = std::make_shared<core::launch::ExitWaits>();
    options.exit_waits = exit_waits;
    auto output = std::make_shared<Output>();
    {
        app::Api api(std::move(options));
        api.set_window(std::make_shared<ScriptedWindow>(std::move(folders), output));
        std::vector<std::thread> calls;
        std::string line;
        while (std::getline(std::cin, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.find_first_not_of(" \t") == std::string::npos) continue;
            calls.emplace_back([&api, output, text = line] { _serve(api, *output, text); });
        }
        for (std::thread& t : calls) t.join();
    }
    exit_waits->wait_all();
    return 0;
}

}  // namespace vtl::tools
