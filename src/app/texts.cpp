/*
 * Turns reports and exceptions into finished English sentences, and byte counts into short
 * figures. The functions share no state; each works from its arguments, and an empty note means
 * that there is nothing to tell. Failures are told apart by the exception's type, not by its
 * message, so the order of the casts decides which sentence is given. A failure without words for
 * the player goes to stderr through trace(), while the player gets a fixed sentence.
 */
#include "app/texts.h"

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <system_error>
#include <vector>

#include "base/errors.h"
#include "base/text.h"
#include "core/delivery/signed_document.h"
#include "platform/fs.h"
#include "platform/http.h"

namespace vtl::app::texts {

// Divides by 1024 until the value is below it or the units run out: 1536 takes one step and reads
// "1.5 KB". The bound on `unit` keeps the index inside UNITS, so larger counts stay in TB.
std::string fmt(std::uint64_t bytes) {
    static constexpr const char* UNITS[] = {"B", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    while (value >= 1024 && unit + 1 < std::size(UNITS)) {
        value /= 1024;
        ++unit;
    }
    if (unit == 0) return std::to_string(bytes) + " B";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f %s", value, UNITS[unit]);
    return buffer;
}

namespace {

std::string _joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts) out += (out.empty() ? "" : "; ") + part;
    return out;
}

}  // namespace

std::string valve_note(const core::guards::ValveReport& report) {
    if (report == core::guards::ValveReport{}) return {};
    // A discovery that failed never means that nothing is shipped: valve_failure() tells what happened.
    if (report.on && report.shipped.empty() && !report.errors.empty()) return {};
    const std::size_t n = report.changed.size();
    // No changed character drops the whole bracket; one gives " (1 character updated)", two give "
    // (2 characters updated)".
    const std::string count =
        n == 0 ? "" : " (" + std::to_string(n) + " character" + (n == 1 ? "" : "s") + " updated)";
    // An empty `shipped` gets this far only when `errors` is empty too, so the sentence rests on a
    // discovery that reported no failure.
    if (report.on && report.shipped.empty())
        return "This client ships no Vantorel UI addons, so there is nothing to switch off.";
    if (report.on) return "The Vantorel UI is switched off for every character" + count + ".";
    return "The Vantorel UI is back on" + count + ". Addons you switched off yourself stay off.";
}

std::string valve_failure(const core::guards::ValveReport& report) {
    if (report.errors.empty()) return {};
    return "The Vantorel UI switch did not fully apply: " + _joined(report.errors) +
           ". Run Repair, then try again.";
}

std::string ui_note(const core::guards::GuardReport& report) {
    if (report == core::guards::GuardReport{}) return {};
    std::vector<std::string> sentences;
    if (!report.purge.removed.empty()) {
        std::string names;
        for (const std::string& name : report.purge.removed) names += (names.empty() ? "" : ", ") + name;
        sentences.push_back("Removed an old loose copy of " + names + " so the shipped UI is used.");
    }
    std::vector<std::string> errors = report.errors;
    errors.insert(errors.end(), report.valve.errors.begin(), report.valve.errors.end());
    if (!errors.empty())
        sentences.push_back("The Vantorel UI could not be fully checked: " + _joined(errors) + ".");
    std::string note;
    for (const std::string& s : sentences) note += (note.empty() ? "" : " ") + s;
    return note;
}

// Adds the 2 % in integers. Whole hundreds are scaled apart from the remainder, because
// multiplying the full total by 102 first could overflow: 250 gives 2 * 102 = 204 plus 50 * 102 /
// 100 = 51, so 255. A fraction of a byte is dropped.
std::uint64_t space_needed(std::optional<std::uint64_t> manifest_bytes) {
    constexpr std::uint64_t STAND_IN = 39'000'000'000;
    return manifest_bytes.value_or(STAND_IN) / 100 * 102 +
           manifest_bytes.value_or(STAND_IN) % 100 * 102 / 100;
}

std::string cdn_failure(const std::exception& e, std::string_view what, std::string_view base) {
    const std::string server = "The realm's download server (" + std::string(base) + ")";
    constexpr std::string_view LATER = " Try again in a few minutes; if it keeps failing, tell the realm.";
    if (const auto* http = dynamic_cast<const platform::HttpError*>(&e)) {
        // A proxy named in the error is told of before the status is looked at, since the server
        // may not have seen the request.
        if (!http->proxy().empty())
            return "The proxy " + http->proxy() + " did not pass the request for " + std::string(what) +
                   " on to the realm's download server (" + std::string(base) +
                   "). Check the proxy in Settings, then try again.";
        // Status 0 stands for no HTTP answer, so the advice is about the connection, not about
        // waiting.
        if (!http->status())
            return server + " cannot be reached. Check your internet connection, then try again.";
        return server + " did not send " + std::string(what) + " (HTTP " + std::to_string(http->status()) +
               ")." + std::string(LATER);
    }
    if (dynamic_cast<const core::delivery::ExpiredError*>(&e)) return std::string(core::delivery::EXPIRED);
    if (const auto* signature = dynamic_cast<const core::delivery::SignatureError*>(&e))
        return server + " sent " + std::string(what) +
               (signature->missing() ? " without the realm's signature."
                                     : " that the realm has not signed.") +
               std::string(LATER);
    // Whatever is no HTTP, expiry or signature failure counts as a document that came but could
    // not be read, so only exceptions from fetching or reading one belong here.
    return server + " sent " + std::string(what) + " in a form the launcher cannot read." +
           std::string(LATER);
}

std::string for_player(std::string_view where, const std::exception& e) {
    if (dynamic_cast<const Error*>(&e)) return e.what();
    if (const auto* system = dynamic_cast<const std::system_error*>(&e);
        system && platform::is_disk_full(system->code())) {
        // A plain system_error carries no path; of a filesystem_error the folder around its first
        // path is named.
        const auto* named = dynamic_cast<const std::filesystem::filesystem_error*>(&e);
        if (named && !named->path1().empty())
            return "There is no room left on the disk that holds " + utf8_of(named->path1().parent_path()) +
                   ". Make room on it, then try again.";
        return "There is no room left on the disk the launcher needed to write to. Make room on it, then try "
               "again.";
    }
    // Kind and message are written out here because the returned sentence holds neither of them.
    trace(where, e);
    return std::string(UNFORESEEN_CALL);
}

std::string kind_message(const std::exception& e) { return std::string(kind_of(e)) + ": " + e.what(); }

void trace(std::string_view where, const std::exception& e) noexcept {
    try {
        // `where` need not end in a zero byte, hence the explicit length. kind_message() allocates
        // and may throw, which would end the program in a noexcept function without the catch.
        std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(where.size()), where.data(),
                     kind_message(e).c_str());
    } catch (...) {
        // Out of memory for the message: nothing more can be said.
    }
}

}  // namespace vtl::app::texts
