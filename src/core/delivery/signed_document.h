// What makes a published document (manifest.json, addons.json, launcher.json) the publisher's own: a
// detached Ed25519 signature beside it when the build names the publisher's key, and its expiry, after
// which a mirror or a stale cache cannot keep serving it. Stateless; any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "base/json.h"
#include "platform/http.h"

namespace vtl::core::delivery {

/// The player's sentence for a document past its expiry.
inline constexpr std::string_view EXPIRED = "The realm's download list has expired; try again later.";

/// A document without a valid signature of the publisher's key: none beside it (`missing`), or one
/// that is not a signature of its exact bytes under that key.
class SignatureError final : public Failure {
public:
    SignatureError(const std::string& message, bool missing) : Failure(message), m_missing(missing) {}
    std::string_view kind() const noexcept override { return "SignatureError"; }
    bool missing() const noexcept { return m_missing; }

private:
    bool m_missing;
};

/// A document whose `expires` has passed. what() is EXPIRED.
class ExpiredError final : public Error {
public:
    ExpiredError() : Error(std::string(EXPIRED)) {}
    std::string_view kind() const noexcept override { return "ExpiredError"; }
};

/// A document whose `expires` is not a UTC time the launcher can read.
class ExpiryError final : public Failure {
public:
    using Failure::Failure;
    std::string_view kind() const noexcept override { return "JsonError"; }
};

/// The name of the signature published beside the document at `address`: address + ".sig".
std::string signature_address(std::string_view address);

/// The signature file's text for `signature` (64 bytes): hexadecimal and a line break.
std::string signature_text(std::string_view signature);

/// Nothing when `public_key` is empty. Else fetches the signature beside `request.url` (as `request`
/// fetched the document) and throws SignatureError unless it is a valid Ed25519 signature of `body`
/// under `public_key` (64 hex digits): missing() for a signature the server does not have (HTTP 404);
/// other failures of its fetch pass through as platform::http_get throws them.
void check_signature(const platform::HttpRequest& request, std::string_view public_key,
                     std::string_view body);

/// The moment `text` names, written as "2027-01-31T18:00:00Z" (UTC, whole seconds); absent when it is
/// not that.
std::optional<std::chrono::sys_seconds> utc_time(std::string_view text);

/// `moment` as utc_time reads it.
std::string utc_text(std::chrono::sys_seconds moment);

/// Throws ExpiredError when `expires` (a document's member; null: none) names a moment not later than
/// `now`, ExpiryError "{what}'s expires is not a UTC time ..." when it is not utc_time text.
void check_expiry(const Value* expires, std::string_view what,
                  std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

/// The same for the member's text; empty: none.
void check_expiry(std::string_view expires, std::string_view what,
                  std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace vtl::core::delivery
