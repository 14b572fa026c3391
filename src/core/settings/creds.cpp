/*
 * Turns the account password into a protected blob and back, and keeps that blob as one file under
 * data_dir(). remember() passes the text through protect() and writes it; recall() reads the file
 * and reverses this with unprotect(). Storing throws on failure, while recall() answers it with
 * empty text and forget() with false.
 */
#include "core/settings/creds.h"

#include <system_error>

#include "base/utf8.h"
#include "core/settings/config.h"
#include "platform/fs.h"
#include "platform/protect.h"

namespace vtl::core::settings::creds {
namespace {

namespace fs = std::filesystem;

// Extra secret mixed into every blob. It must never change: a blob opens only with the value it was
// made with.
constexpr std::string_view ENTROPY = "Vantorel-Account-v1!";
// Pins the length only; another value of the same length still compiles.
static_assert(ENTROPY.size() == 20);

}  // namespace

std::string protect(std::string_view text) {
    try {
        return platform::protect(text, ENTROPY);
    } catch (const std::system_error& e) {
        throw std::system_error(e.code(), "CryptProtectData failed");
    }
}

std::string unprotect(std::string_view data) {
    try {
        return utf8_replacing(platform::unprotect(data, ENTROPY));
    } catch (const std::system_error& e) {
        throw std::system_error(e.code(), "CryptUnprotectData failed");
    }
}

fs::path path() { return data_dir() / std::string(BLOB_NAME); }

bool remember(std::string_view password) {
    const fs::path target = path();
    fs::create_directories(target.parent_path());
    // protect() finishes before the write starts, so its failure leaves an earlier blob untouched.
    platform::write_atomic(target, protect(password), ".tmp");
    return true;
}

std::string recall() {
    try {
        return unprotect(platform::read_file(path()));
    } catch (const std::exception&) {
        return {};
    }
}

bool have() {
    std::error_code ec;
    return fs::is_regular_file(path(), ec);
}

bool forget() {
    try {
        const fs::path target = path();
        // Zeroing needs the file still in place, so it comes before the removal; if it throws,
        // nothing is deleted.
        platform::overwrite_in_place(target, '\0');
        return fs::remove(target);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace vtl::core::settings::creds
