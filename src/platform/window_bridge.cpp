/*
 * Joins the page's promises to the native call handler. The script fragments are concatenated into
 * one function around the transport's two pieces; each call takes the next number as its id and
 * waits in a map under it. Natively the message is parsed, the handler runs on a detached thread,
 * and the same id travels back, so {id: 1, op, args} is settled by {id: 1, ok, value} in whatever
 * order answers arrive.
 */
#include "platform/window_bridge.h"

#include <exception>
#include <optional>
#include <thread>
#include <utility>

#include "base/json.h"
#include "platform/window_edges.h"

namespace vtl::platform {

namespace {

// Pending promises are kept by call id; `send` and `listen` are the transport's.
constexpr std::string_view SCRIPT_START = R"JS((function () {
  if (window.vantorel) return;
  var send = )JS";
// A null `send` leaves before anything is defined, so the page sees no `window.vantorel`. The
// entry is deleted before settling, so a second answer with the same id is ignored.
constexpr std::string_view SCRIPT_MIDDLE = R"JS(;
  if (!send) return;
  var pending = new Map();
  var next = 1;
  var receive = function (answer) {
    if (!answer || typeof answer !== 'object' || !('id' in answer)) return;
    var waiting = pending.get(answer.id);
    if (!waiting) return;
    pending.delete(answer.id);
    if (answer.ok === true) waiting.resolve(answer.value);
    else waiting.reject(new Error(String(answer.error)));
  };
)JS";
constexpr std::string_view SCRIPT_END = R"JS(
  var bridge = {
    call: function (op, args) {
      return new Promise(function (resolve, reject) {
        var id = next++;
        pending.set(id, {resolve: resolve, reject: reject});
        try {
          send({id: id, op: String(op), args: args === undefined ? [] : args});
        } catch (e) {
          pending.delete(id);
          reject(e instanceof Error ? e : new Error(String(e)));
        }
      });
    },
    drag: function () { send({drag: true}); }
  };
  Object.freeze(bridge);
  Object.defineProperty(window, 'vantorel', {value: bridge});
  )JS";
// Calls the parenthesised function of RESIZE_EDGES_SCRIPT with a `resize` that posts the edge,
// then closes the function SCRIPT_START opened.
constexpr std::string_view SCRIPT_EDGES_END = "(function (edge) { send({resize: String(edge)}); });\n})();";

std::string _answer(const vtl::Value& id, const CallReply& reply) {
    vtl::Object answer{{"id", id}, {"ok", reply.ok}};
    if (reply.ok)
        answer.emplace_back("value", reply.value);
    else
        answer.emplace_back("error", vtl::Value(reply.error));
    return vtl::dump_json(vtl::Value(std::move(answer)));
}

}  // namespace

std::string page_bridge_script(const PageTransport& transport) {
    std::string script(SCRIPT_START);
    // `listen` must come after SCRIPT_MIDDLE, which defines the `receive` it calls.
    script.append(transport.send).append(SCRIPT_MIDDLE).append("  ").append(transport.listen);
    script.append(SCRIPT_END).append(RESIZE_EDGES_SCRIPT).append(SCRIPT_EDGES_END);
    return script;
}

void serve_page_message(const std::shared_ptr<const PageHost>& host, std::string_view text) noexcept {
    try {
        if (text.size() > PAGE_MESSAGE_LIMIT) return;
        const std::optional<vtl::Value> message = vtl::parse_json(text);
        if (!message || !message->object()) return;
        if (const vtl::Value* drag = message->find("drag"); drag && vtl::truthy(*drag)) {
            if (host->move) host->move();
            return;
        }
        if (const vtl::Value* edge = message->find("resize"); edge && edge->text()) {
            if (host->resize) host->resize(*edge->text());
            return;
        }
        const vtl::Value* id = message->find("id");
        if (!id) return;  // Not a call of our script's: nobody waits for an answer.
        const vtl::Value* op = message->find("op");
        const vtl::Value* args = message->find("args");
        // Absent args count as an empty list; args of another type are refused. The id is known
        // here, so the page's promise is rejected rather than left pending.
        if (!op || !op->text() || (args && !args->array())) {
            host->deliver(_answer(*id, {false, {}, "The call could not be read."}));
            return;
        }
        // The thread outlives this call and the parsed message, so it holds copies of id, name and
        // arguments, and its own share of `host`.
        std::thread([host, call_id = *id, name = *op->text(),
                     arguments = args ? *args->array() : vtl::Array{}] {
            CallReply reply;
            try {
                reply = host->on_call(name, arguments);
            } catch (const std::exception& e) {
                reply = {false, {}, e.what()};
            } catch (...) {
                reply = {false, {}, "The call failed."};
            }
            // The outer catch does not cover this thread: an exception leaving it would end the
            // process.
            try {
                host->deliver(_answer(call_id, reply));
            } catch (...) {
                // Out of memory, or the window is gone: the page's promise stays pending.
            }
        }).detach();
    } catch (...) {
        // Out of memory or no thread to be had: the call stays unanswered, as if never posted.
    }
}

}  // namespace vtl::platform
