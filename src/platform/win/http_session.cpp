// The Windows session: for now each request still has its own WinHTTP connection, as http_get_blocks
// makes it. A cancel is seen before the request and between the blocks of its answer, so an answer
// that stalls runs on to its time-out.
#include "platform/http.h"

namespace vtl::platform {

struct HttpSession::State {};

HttpSession::HttpSession() : m_state(std::make_unique<State>()) {}
HttpSession::~HttpSession() = default;
HttpSession::HttpSession(HttpSession&&) noexcept = default;
HttpSession& HttpSession::operator=(HttpSession&&) noexcept = default;

void HttpSession::get_blocks(const HttpRequest& request,
                             const std::function<void(std::optional<std::uint64_t> length)>& on_length,
                             const std::function<void(std::string_view block)>& on_block) {
    const CancelFlag* cancel = request.cancel;
    if (cancel) cancel->check();
    http_get_blocks(request, on_length, [&](std::string_view block) {
        if (cancel) cancel->check();
        on_block(block);
    });
    if (cancel) cancel->check();
}

}  // namespace vtl::platform
