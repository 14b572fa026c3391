// The page protocol both windows share: calls answered by id from threads of their own, calls that
// cannot be read answered at once, move and resize requests handed to the window, oversized messages
// dropped unread.
#include "platform/window_bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vtl::platform {
namespace {

using namespace std::chrono_literals;

std::string _compact(const vtl::Value& value) {
    std::string text = vtl::dump_json(value);
    std::erase_if(text, [](char c) { return c == '\n'; });
    std::string out;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"' && (i == 0 || text[i - 1] != '\\')) quoted = !quoted;
        if (!quoted && c == ' ') continue;
        out.push_back(c);
    }
    return out;
}

// A window that records what the bridge hands it.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> answers;
    std::vector<std::string> moves;  // "move" or the edge of a resize
    std::thread::id caller = std::this_thread::get_id();
    bool call_on_other_thread = false;

    std::shared_ptr<const PageHost> host() {
        PageHost h;
        h.on_call = [this](std::string_view op, const vtl::Array& args) -> CallReply {
            {
                std::scoped_lock lock(mutex);
                call_on_other_thread = std::this_thread::get_id() != caller;
            }
            if (op == "fail") return {false, {}, "It failed."};
            return {true, vtl::Value(std::string(op) + ":" + std::to_string(args.size())), {}};
        };
        h.deliver = [this](std::string answer) {
            // Compact, so that the expectations read as the page receives them.
            const std::optional<vtl::Value> parsed = vtl::parse_json(answer);
            std::scoped_lock lock(mutex);
            answers.push_back(parsed ? _compact(*parsed) : "not JSON: " + answer);
            changed.notify_all();
        };
        h.move = [this] { moves.emplace_back("move"); };
        h.resize = [this](std::string_view edge) { moves.emplace_back(edge); };
        return std::make_shared<const PageHost>(std::move(h));
    }
    std::vector<std::string> wait_for_answers(std::size_t n) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 60s, [&] { return answers.size() >= n; });
        return answers;
    }
};

TEST(PageBridge, AnswersEachCallByItsIdFromAThreadOfItsOwn) {
    Recorder window;
    const auto host = window.host();
    serve_page_message(host, R"({"id": 7, "op": "state", "args": [1, "two"]})");
    serve_page_message(host, R"({"id": "x", "op": "fail"})");
    std::vector<std::string> answers = window.wait_for_answers(2);
    std::sort(answers.begin(), answers.end());
    EXPECT_EQ(answers, (std::vector<std::string>{R"({"id":"x","ok":false,"error":"It failed."})",
                                                 R"({"id":7,"ok":true,"value":"state:2"})"}));
    std::scoped_lock lock(window.mutex);
    EXPECT_TRUE(window.call_on_other_thread);
}

TEST(PageBridge, ReadsOnlyWellFormedMessagesAndHandsMovesToTheWindow) {
    Recorder window;
    const auto host = window.host();
    // Answered at once, on the caller's thread: an id is there, so the page waits.
    serve_page_message(host, R"({"id": 1, "op": 5})");
    serve_page_message(host, R"({"id": 2, "op": "state", "args": {}})");
    EXPECT_EQ(window.answers,
              (std::vector<std::string>{R"({"id":1,"ok":false,"error":"The call could not be read."})",
                                        R"({"id":2,"ok":false,"error":"The call could not be read."})"}));
    // Dropped: nobody waits, or the message is beyond reason.
    for (const std::string& dropped :
         {std::string("not json"), std::string("[1, 2]"), std::string(R"({"op": "state"})"),
          R"({"id": 3, "op": "state", "pad": ")" + std::string(PAGE_MESSAGE_LIMIT, 'a') + "\"}"})
        serve_page_message(host, dropped);
    serve_page_message(host, R"({"drag": true})");
    serve_page_message(host, R"({"resize": "se"})");
    EXPECT_EQ(window.moves, (std::vector<std::string>{"move", "se"}));
    std::scoped_lock lock(window.mutex);
    EXPECT_EQ(window.answers.size(), 2u);
}

}  // namespace
}  // namespace vtl::platform
