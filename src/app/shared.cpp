/*
 * Fetches the game's manifest and the launcher's feed, and compares them with what is installed.
 * Each refresh works on locals and takes documents_mutex only to store the outcome, so a reader
 * does not wait for a download. A refresh in which every address fails replaces an earlier good
 * document with none. The comparing functions copy what they need under the locks and work on the
 * copies.
 */
#include "app/shared.h"

#include <exception>
#include <utility>

#include "app/texts.h"
#include "base/text.h"
#include "core/delivery/published.h"
#include "core/delivery/self_update.h"
#include "core/delivery/signed_document.h"

namespace vtl::app {

void Api::Shared::refresh_manifest() {
    std::shared_ptr<const core::delivery::Manifest> fetched;
    std::string error;
    // From the first base that answers with a valid manifest (signed by the publisher, when the build
    // names one, and not past its expiry); the failure said is the first base's.
    for (const std::string& address : options.cdn.with_mirrors(options.manifest_url)) {
        try {
            const platform::HttpRequest request = options.cdn.document(address);
            const std::string body = core::delivery::download_manifest(request);
            // The signature is checked over the bytes as downloaded, before they are parsed.
            // `fetched` is set only after the expiry check, so a failure at any step leaves it
            // null and the loop tries the next address.
            core::delivery::check_signature(request, options.cdn.public_key, body);
            auto parsed =
                std::make_shared<const core::delivery::Manifest>(core::delivery::parse_manifest(body));
            core::delivery::check_expiry(parsed->expires, "the manifest");
            fetched = std::move(parsed);
            // Wipes what an earlier address left, so a stored manifest goes with an empty error.
            error.clear();
            break;
        } catch (const std::exception& e) {
            if (error.empty()) error = texts::cdn_failure(e, "the game's file list", options.cdn.base);
        }
    }
    std::scoped_lock lock(documents_mutex);
    manifest = std::move(fetched);
    manifest_error = std::move(error);
}

void Api::Shared::check_launcher() {
    std::optional<Value> fetched;
    std::string error;
    for (const std::string& address : options.cdn.with_mirrors(options.launcher_url)) {
        try {
            fetched = core::delivery::fetch_feed(options.cdn.document(address), options.cdn.public_key);
            error.clear();
            break;
        } catch (const std::exception& e) {
            if (error.empty())
                error = texts::cdn_failure(e, "the launcher's update details", options.cdn.base);
        }
    }
    std::scoped_lock lock(documents_mutex);
    launcher_feed = std::move(fetched);
    launcher_error = std::move(error);
}

Value Api::Shared::launcher_status() const {
    Value feed;
    std::string error;
    {
        // One lock for both, so that the feed and the error come from the same check.
        std::scoped_lock lock(documents_mutex);
        if (launcher_feed) feed = *launcher_feed;
        error = launcher_error;
    }
    const std::string latest = core::delivery::version_text(feed.find("version"));
    const Value* size = feed.find("size");
    // An empty `latest` makes `available` false without asking newer().
    return Object{{"current", std::string(APP_VERSION)},
                  {"latest", latest},
                  {"available", !latest.empty() && core::delivery::newer(latest, APP_VERSION)},
                  {"size", size ? *size : Value(0)},
                  {"error", error}};
}

bool Api::Shared::game_behind() const {
    const core::settings::Settings s = settings_copy();
    const std::string root = core::settings::setting_text(s.install_root);
    const std::string local = core::settings::setting_text(s.manifest_version);
    const auto published = manifest_copy();
    // Any difference counts, not only a higher version: 1.1 published against 1.2 installed gives
    // true. A version unknown on either side gives false.
    return core::settings::installed(path_from_utf8(root)) && published && !published->version.empty() &&
           !local.empty() && published->version != local;
}

}  // namespace vtl::app
