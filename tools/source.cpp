#include "tools/source.h"

#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "core/http_source.h"
#include "platform/fs.h"
#include "platform/http.h"

namespace vtl::tools {
namespace {

using namespace std::chrono_literals;

// The manifest is fetched the way the launcher fetches it: its own User-Agent, one attempt.
constexpr std::string_view MANIFEST_USER_AGENT = "Vantorel-Launcher";
constexpr std::chrono::seconds MANIFEST_TIMEOUT = 30s;

Published _https(const std::string& base, const SourceOptions& options) {
    auto chunks = std::make_shared<core::HttpSource>(base, std::chrono::seconds(30), 4, options.ca_file);
    const platform::HttpRequest request{chunks->base() + "manifest.json", std::string(MANIFEST_USER_AGENT),
                                        MANIFEST_TIMEOUT, options.ca_file};
    try {
        return {platform::http_get(request), std::move(chunks)};
    } catch (const platform::HttpError& e) {
        throw platform::HttpError("cannot fetch " + request.url + ": " + e.what());
    }
}

}  // namespace

Published make_source(const std::string& source, const SourceOptions& options) {
    if (source.rfind("https://", 0) == 0) return _https(source, options);
    // Downloads are never taken over plain text: nothing would stop a third party changing them.
    if (source.rfind("http://", 0) == 0)
        throw std::invalid_argument("plain http:// is not accepted; give an https:// URL");
    if (!options.ca_file.empty()) throw std::invalid_argument("--ca-file applies to https:// sources only");
    const std::filesystem::path root(source);
    return {platform::read_file(root / "manifest.json"), std::make_shared<core::LocalSource>(root)};
}

}  // namespace vtl::tools
