/*
 * Decides whether a fetched document may be used, by the signature beside it and by its expiry
 * time. check_signature derives the signature's address from the document's, decodes the
 * hexadecimal text found there and verifies the document's bytes against it. The expiry checks
 * read the time with utc_time and compare it with the caller's clock reading; utc_text writes the
 * same form back. Refusals are thrown, so a plain return means the document passed or had nothing
 * to check.
 */
#include "core/delivery/signed_document.h"

#include <charconv>
#include <cstdio>

#include "base/text.h"
#include "core/delivery/download.h"
#include "platform/signature.h"

namespace vtl::core::delivery {

namespace {

// A signature file is 128 hexadecimal digits and a line break; anything much longer is not one.
constexpr std::uint64_t MAX_SIGNATURE_BYTES = 1024;

// The digits of text[at, at + n) as a number; absent when they are not n digits.
std::optional<int> _digits(std::string_view text, std::size_t at, std::size_t n) {
    int value = 0;
    if (at + n > text.size()) return std::nullopt;
    for (std::size_t i = at; i < at + n; ++i) {
        // Each character is tested, so a sign or a space is refused too: "+7" is not two digits.
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

std::string signature_address(std::string_view address) { return std::string(address) + ".sig"; }

std::string signature_text(std::string_view signature) { return hex_of(signature) + "\n"; }

void check_signature(const platform::HttpRequest& request, std::string_view public_key,
                     std::string_view body) {
    if (public_key.empty()) return;
    // The copy keeps whatever else the request carries, so the two fetches differ only in their
    // address.
    platform::HttpRequest signature_request = request;
    signature_request.url = signature_address(request.url);
    std::string text;
    try {
        text = get_at_most(signature_request, MAX_SIGNATURE_BYTES, [&] {
            throw SignatureError(signature_request.url + " is too large to be a signature", false);
        });
    } catch (const platform::HttpError& e) {
        if (e.status() == 404) throw SignatureError(signature_request.url + " is not there", true);
        throw;
    }
    const std::string_view digits = trim_white_space(text);
    const auto signature = bytes_of_hex(digits);
    const auto key = bytes_of_hex(public_key);
    // The order matters: key and signature are dereferenced only once both have decoded. A key
    // that does not decode ends in the same error, so it does not switch the check off.
    if (!signature || !key || !platform::ed25519_verify(*key, body, *signature))
        throw SignatureError(request.url + " is not signed by the publisher's key", false);
}

std::optional<std::chrono::sys_seconds> utc_time(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SSZ
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z')
        return std::nullopt;
    const auto year = _digits(text, 0, 4), month = _digits(text, 5, 2), day = _digits(text, 8, 2);
    const auto hour = _digits(text, 11, 2), minute = _digits(text, 14, 2), second = _digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(unsigned(*month)),
                                           std::chrono::day(unsigned(*day))};
    // The ranges of month and day are checked here, by the calendar: 2027-02-30 has good digits
    // but is no date.
    if (!date.ok()) return std::nullopt;
    return std::chrono::sys_days(date) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
           std::chrono::seconds(*second);
}

std::string utc_text(std::chrono::sys_seconds moment) {
    // floor rounds towards the past, so the time of day is not negative before 1970 either: one
    // second before the epoch is day -1 plus 86399 seconds, written 1969-12-31T23:59:59Z.
    const auto days = std::chrono::floor<std::chrono::days>(moment);
    const std::chrono::year_month_day date(days);
    const std::chrono::hh_mm_ss time(moment - days);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                  int(time.minutes().count()), int(time.seconds().count()));
    return buffer;
}

void check_expiry(const Value* expires, std::string_view what, std::chrono::system_clock::time_point now) {
    if (!expires) return;
    const std::string* text = expires->text();
    // An empty text is refused here because the overload below takes it for no expiry at all.
    if (!text || text->empty())
        throw ExpiryError(std::string(what) +
                          "'s expires is not a UTC time such as \"2027-01-31T18:00:00Z\"");
    check_expiry(*text, what, now);
}

void check_expiry(std::string_view expires, std::string_view what,
                  std::chrono::system_clock::time_point now) {
    if (expires.empty()) return;
    const auto moment = utc_time(expires);
    if (!moment)
        throw ExpiryError(std::string(what) + "'s expires \"" + std::string(expires) +
                          "\" is not a UTC time such as \"2027-01-31T18:00:00Z\"");
    // The moment itself is already too late: an expiry of 18:00:00Z passes at 17:59:59 and fails
    // at 18:00:00.
    if (*moment <= now) throw ExpiredError();
}

}  // namespace vtl::core::delivery
