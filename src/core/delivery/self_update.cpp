/*
 * Takes a launcher update from feed to running setup program. The feed is fetched and checked, its
 * members become an offer, and version texts are compared number by number. The download goes into
 * a private folder of its own and its path is handed back only once the digest matches; that path
 * is then what starting or discarding it needs. No state is kept between calls, so folders left
 * behind are found again by the form of their names.
 */
#include "core/delivery/self_update.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <random>
#include <system_error>

#include "base/text.h"
#include "core/delivery/download.h"
#include "core/delivery/signed_document.h"
#include "platform/fs.h"
#include "platform/private_folder.h"
#include "platform/process.h"
#include "platform/tree.h"

namespace vtl::core::delivery {

namespace fs = std::filesystem;

namespace {

// A launcher feed is a handful of short members; anything near these caps is not one.
constexpr JsonLimits FEED_LIMITS{.max_bytes = 1024 * 1024, .max_depth = 64};
// Progress is reported after every block of this size.
constexpr std::uint64_t BLOCK = 262'144;

// A missing member and one that is not text both read as empty, so callers cannot tell them apart.
std::string _member_text(const Value& record, std::string_view name) {
    const Value* v = record.find(name);
    return v && v->text() ? *v->text() : std::string();
}

// Splits at the dots and keeps only the digits of each part: "v1.4b2" gives {1, 42}. A part
// without a digit, as in "1..2" or "1.", makes the whole version unreadable rather than counting
// as 0.
std::optional<std::vector<std::uint64_t>> _numbers(std::string_view version) {
    if (version.empty()) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = std::min(version.find('.', start), version.size());
        std::uint64_t n = 0;
        bool digit = false;
        for (char c : version.substr(start, end - start)) {
            if (c < '0' || c > '9') continue;
            digit = true;
            // A number too large for 64 bits sticks at UINT64_MAX instead of wrapping round to a
            // small one; further digits leave it there.
            n = n > (UINT64_MAX - 9) / 10 ? UINT64_MAX : n * 10 + static_cast<std::uint64_t>(c - '0');
        }
        if (!digit) return std::nullopt;
        numbers.push_back(n);
        if (end == version.size()) break;
        start = end + 1;
    }
    return numbers;
}

// Used both to make the folders and to recognise them later: folders made under another prefix are
// not cleaned up.
constexpr std::string_view DOWNLOAD_PREFIX = "vantorel-update-";

fs::path _fresh_download_dir(const fs::path& temp) {
    try {
        return platform::make_private_folder(temp, DOWNLOAD_PREFIX);
    } catch (const std::system_error&) {
        throw LauncherUpdateError("No folder for the new launcher's download could be made in " +
                                  utf8_of(temp) +
                                  ". Give your account access to that folder, then try again.");
    }
}

bool _is_download_folder_name(const std::string& name) {
    if (!name.starts_with(DOWNLOAD_PREFIX) || name.size() != DOWNLOAD_PREFIX.size() + 16) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(DOWNLOAD_PREFIX.size()), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string _size_text(std::uint64_t n) { return group_thousands(n) + " bytes"; }

}  // namespace

Value fetch_feed(const platform::HttpRequest& request, std::string_view public_key) {
    const std::string body = get_at_most(request, FEED_LIMITS.max_bytes, [] {
        throw FeedError("The launcher feed " + json_too_large(FEED_LIMITS) + ".");
    });
    // Size and depth are tested on the raw text, before the parser sees it. The signature comes
    // next, so that no member, `expires` included, is read from a feed that fails it.
    if (const auto breach = json_limit_breach(body, FEED_LIMITS))
        throw FeedError("The launcher feed " + *breach + ".");
    check_signature(request, public_key, body);
    std::optional<Value> feed = vtl::parse_json(body);
    if (!feed) throw FeedError("The launcher feed is not UTF-8 JSON.");
    if (feed->object()) check_expiry(feed->find("expires"), "the launcher feed");
    return std::move(*feed);
}

std::string version_text(const Value* v) {
    if (!v) return {};
    if (const std::string* t = v->text()) return *t;
    // Zero counts as no version, here and for a double.
    if (const auto* i = std::get_if<std::int64_t>(&v->data)) return *i == 0 ? "" : std::to_string(*i);
    if (const auto* d = std::get_if<double>(&v->data)) {
        if (*d == 0 || !std::isfinite(*d)) return {};
        char buffer[64];
        // Writes the shortest text that reads back as the same double, at most 24 characters. A
        // feed's 1.10 given as a number therefore becomes "1.1"; only a text member keeps the
        // final zero.
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, *d);
        return std::string(buffer, r.ptr);
    }
    return {};
}

bool newer(std::string_view candidate, std::string_view current) {
    auto a = _numbers(candidate);
    auto b = _numbers(current);
    if (!a || !b) return false;
    // The shorter version is filled up with zeros, so "1.2" and "1.2.0" are equal and neither is
    // newer. The vectors then compare from the left as numbers: "1.10" is later than "1.9".
    const std::size_t n = std::max(a->size(), b->size());
    a->resize(n, 0);
    b->resize(n, 0);
    return *a > *b;
}

LauncherOffer offer_of(const Value& feed) {
    LauncherOffer offer{_member_text(feed, "url"), _member_text(feed, "sha256"),
                        version_text(feed.find("version"))};
    // An absent or null size stays 0, and so does a given 0: download_launcher treats both as
    // unknown. A number held as a double is refused, even without a fraction.
    if (const Value* v = feed.find("size"); v && !v->is_null()) {
        const auto* n = std::get_if<std::int64_t>(&v->data);
        if (!n || *n < 0)
            throw LauncherUpdateError(
                "The realm's launcher feed gives a size that is not a whole number. Try again later; if it "
                "keeps "
                "failing, tell the realm.");
        offer.size = static_cast<std::uint64_t>(*n);
    }
    return offer;
}

fs::path download_launcher(const platform::HttpRequest& request, std::string_view sha256, std::uint64_t size,
                           const fs::path& temp,
                           const std::function<void(std::uint64_t received, double rate)>& progress) {
    const auto began = std::chrono::steady_clock::now();
    const std::uint64_t limit = size ? size : MAX_LAUNCHER_BYTES;
    const auto too_long = [&] {
        return LauncherUpdateError("The new launcher's download is longer than the " + _size_text(limit) +
                                   (size ? " the launcher feed gives" : " a launcher can be") +
                                   " - it was stopped and not kept. Try again later.");
    };
    const fs::path dir = _fresh_download_dir(temp);
    const fs::path file = dir / std::string(LAUNCHER_DOWNLOAD);
    try {
        std::string actual;
        {
            // The inner block ends the file's life before the catch below runs, since Windows does
            // not delete a file that is still open.
            platform::OutputFile out(file);
            const DownloadChecks checks{
                .max_bytes = limit,
                .too_large = [&] { throw too_long(); },
                .progress =
                    [&](std::uint64_t received) {
                        // The floor of one millisecond keeps the division finite when the first
                        // block arrives at once. The rate is the average since the start: 262,144
                        // bytes after half a second give 524,288 a second.
                        const double seconds = std::max(
                            0.001,
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
                        progress(received, static_cast<double>(received) / seconds);
                    },
                .progress_every = BLOCK};
            actual = download_checked(request, checks, [&](std::string_view block) { out.write(block); });
            out.sync_and_close();
        }
        if (actual != sha256)
            throw LauncherUpdateError(
                "The new launcher was not run: its download does not match the launcher "
                "feed (expected " +
                std::string(sha256.substr(0, 12)) + ", got " + actual.substr(0, 12) +
                "), so it may be damaged. Try again later; if it keeps failing, tell the "
                "realm.");
    } catch (...) {
        // Also reached when `progress` throws to cancel, so a stopped download leaves no folder
        // either.
        discard_download(file);
        throw;
    }
    // The file has passed its check by now, so a failure to set its permissions is ignored and the
    // path still returned.
    std::error_code ec;
    fs::permissions(file, fs::perms::owner_all, fs::perm_options::replace, ec);  // runnable on Linux
    return file;
}

// Removes the whole parent folder, so `file` must be a path that download_launcher returned; any
// other would take its neighbours with it.
void discard_download(const fs::path& file) noexcept {
    // The folder download_launcher made for it, private to this user; links in it are never followed.
    platform::remove_tree(file.parent_path());
}

void remove_old_downloads(const fs::path& temp) noexcept {
    try {
        std::error_code ec;
        for (fs::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::path dir = it->path();
            // is_directory follows links, so a link to a folder needs the second test to be left
            // alone.
            if (!_is_download_folder_name(utf8_of(dir.filename())) || !it->is_directory(ec) ||
                it->is_symlink(ec))
                continue;
            // Stays true for an empty folder, which is then removed as well.
            bool only_ours = true;
            for (fs::directory_iterator inner(dir, ec), stop; !ec && inner != stop; inner.increment(ec))
                only_ours = only_ours && inner->path().filename() == std::string(LAUNCHER_DOWNLOAD) &&
                            inner->is_regular_file(ec) && !inner->is_symlink(ec);
            if (ec || !only_ours) {
                ec.clear();
                continue;
            }
            fs::remove(dir / std::string(LAUNCHER_DOWNLOAD), ec);  // Refused while the setup program runs.
            // Removes the folder only if it is empty: when the program could not be deleted, or
            // something was added since the listing, the folder stays for a later start.
            fs::remove(dir, ec);
            ec.clear();
        }
    } catch (...) {
        // Leftovers stay for the next start.
    }
}

void start_setup(const fs::path& file) { platform::start_detached(file, SETUP_ARGS, file.parent_path()); }

}  // namespace vtl::core::delivery
