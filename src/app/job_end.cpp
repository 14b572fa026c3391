#include "app/job_end.h"

#include <array>

#include "app/shared.h"

namespace vtl::app {

std::optional<std::string> ending_text(const JobRecord& job) {
    if (job.active || job.kind == "launcher") return std::nullopt;
    if (!job.error.empty()) {
        if (job.error == "Cancelled.") return std::nullopt;
        return first_sentence(job.error);
    }
    if (job.finished.empty()) return std::nullopt;
    constexpr std::array<std::string_view, 3> INSTALLS = {"install", "verify", "repair"};
    for (std::string_view kind : INSTALLS)
        if (job.finished == kind) return std::string("The game is installed.");
    return std::string("The update is done.");  // "update", "addons"
}

std::string first_sentence(std::string_view text) {
    for (std::size_t at = 0; at + 1 < text.size(); ++at)
        if ((text[at] == '.' || text[at] == '!' || text[at] == '?') && text[at + 1] == ' ')
            return std::string(text.substr(0, at + 1));
    return std::string(text);
}

Jobs::Ended tell_window(const std::shared_ptr<Api::Shared>& shared) {
    return [weak = std::weak_ptr<Api::Shared>(shared)](const JobRecord& job) {
        try {
            const std::shared_ptr<Api::Shared> s = weak.lock();
            if (!s) return;
            const std::optional<std::string> text = ending_text(job);
            if (!text) return;
            if (const std::shared_ptr<Window> window = s->the_window()) window->attention(*text);
        } catch (...) {
            // Out of memory for the sentence: the page still shows the outcome.
        }
    };
}

}  // namespace vtl::app
