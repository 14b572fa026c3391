// The autologin session carrier: the session file that the realm's login script reads, the CVar
// fallback in Config.wtf, and the strip thread that takes both off the disk once the client has had them.
// No credential is ever written anywhere but into the session file: not to a stream, not into an error.
#include "core/launch/session.h"

#include <chrono>
#include <iostream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "base/errors.h"
#include "base/utf8.h"
#include "core/launch/client_files.h"
#include "core/launch/wtf.h"
#include "platform/fs.h"
#include "platform/names.h"

namespace vtl::core::launch {
namespace {

namespace fs = std::filesystem;

// Buffers that held a credential are cleared before they are released.
void _wipe(std::string& buffer) noexcept {
    volatile char* p = buffer.data();
    for (std::size_t i = 0; i < buffer.size(); ++i) p[i] = 0;
    buffer.clear();
}

// Holds a credential-bearing buffer and wipes it on every way out.
struct WipedText {
    std::string bytes;
    WipedText() = default;
    WipedText(const WipedText&) = delete;
    WipedText& operator=(const WipedText&) = delete;
    ~WipedText() { _wipe(bytes); }
};

// The file is Latin-1: characters up to U+00FF are one byte each, anything else (and any byte that is
// not UTF-8) becomes "?". ASCII bytes are never part of a longer sequence, so an escape stays intact.
void _append_latin1(std::string& out, std::string_view utf8) {
    while (!utf8.empty()) {
        const std::optional<CodePoint> cp = decode_utf8(utf8);
        if (!cp) {
            out += '?';
            utf8.remove_prefix(1);
            continue;
        }
        out += cp->value <= 0xFF ? static_cast<char>(static_cast<unsigned char>(cp->value)) : '?';
        utf8.remove_prefix(cp->length);
    }
}

// Writes a note for whoever watches the error stream; never fails, never names a credential.
void _note(std::string_view text) noexcept {
    try {
        std::cerr << text << std::endl;
    } catch (...) {
    }
}

}  // namespace

fs::path session_lua(const fs::path& install_root) {
    return platform::any_case(install_root, "Interface/GlueXML/VantorelSession.lua");
}

// Backslash and quote would change the value the script receives (and a bare quote would end the
// literal); a line break inside a literal is a syntax error or, after a closing quote, a new statement;
// other control characters are kept as exact escapes so that no raw NUL (which ends a C string) or
// Ctrl-Z (which ends a text-mode read on Windows) reaches the file. Three digits always, so that a
// digit after the escape cannot join it.
std::string detail::lua_string(std::string_view value) {
    // Room for the longest escapes up front, so that no reallocation leaves a copy of a credential behind.
    std::string out;
    out.reserve(value.size() * 4 + 2);
    out += '"';
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '\r' || c == '\n') {
            continue;
        } else if (u < 0x20 || u == 0x7F) {
            out += '\\';
            out += static_cast<char>('0' + u / 100);
            out += static_cast<char>('0' + u / 10 % 10);
            out += static_cast<char>('0' + u % 10);
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

fs::path write_session_lua(const fs::path& install_root, std::string_view account,
                           std::string_view password) {
    const fs::path path = session_lua(install_root);
    fs::create_directories(path.parent_path());
    // An earlier file is scrubbed, not merely replaced; a file that cannot be scrubbed stays in the way
    // and the write below fails instead of leaving it unscrubbed.
    clear_session_lua(install_root);

    WipedText text, bytes;
    text.bytes.reserve(256 + 4 * (account.size() + password.size()));
    text.bytes = "-- written by the Vantorel launcher; deleted once the client has read it\r\n";
    text.bytes += "VANTOREL_ACCOUNT = ";
    {
        WipedText literal;
        literal.bytes = detail::lua_string(account);
        text.bytes += literal.bytes;
    }
    text.bytes += ";\r\nVANTOREL_SECRET = ";
    {
        WipedText literal;
        literal.bytes = detail::lua_string(password);
        text.bytes += literal.bytes;
    }
    text.bytes += ";\r\n";
    bytes.bytes.reserve(text.bytes.size());
    _append_latin1(bytes.bytes, text.bytes);
    try {
        platform::write_new_file(path, bytes.bytes);
    } catch (const std::system_error& e) {
        // Whatever was written is scrubbed; a file we did not create (EEXIST) is not ours to touch.
        if (e.code() != std::errc::file_exists) clear_session_lua(install_root);
        throw;
    }
    return path;
}

bool clear_session_lua(const fs::path& install_root) noexcept {
    try {
        const fs::path path = session_lua(install_root);
        std::error_code ec;
        const fs::file_type type = fs::symlink_status(path, ec).type();
        if (ec || type == fs::file_type::not_found) return false;
        // A link is removed as a link: overwriting through it could scrub a file outside the game.
        if (type == fs::file_type::symlink) return fs::remove(path, ec) && !ec;
        platform::overwrite_file(path, ' ');
        return fs::remove(path, ec) && !ec;
    } catch (...) {
        return false;
    }
}

bool remove_session(const fs::path& install_root) {
    bool removed = clear_session_lua(install_root);
    const fs::path config = config_wtf(install_root);
    WtfText text = read_cvars(config);
    if (erase_cvar(text.cvars, SESSION_CVAR)) {
        write_cvars(config, text.cvars, text.other_lines);
        removed = true;
    }
    return removed;
}

void strip_later(fs::path install_root, std::optional<platform::Process::Watch> client, StripTiming timing,
                 std::promise<void> first_removal) noexcept {
    try {
        const auto ended = [&client] { return client && client->ended(); };
        const auto deadline = std::chrono::steady_clock::now() + timing.after;
        while (!ended()) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) break;
            std::this_thread::sleep_for(
                std::min<std::chrono::steady_clock::duration>(timing.poll, deadline - now));
        }
        if (!ended()) {
            remove_session(install_root);
            first_removal.set_value();
            if (!client) return;
            client->wait();
            remove_session(install_root);
        } else {
            remove_session(install_root);
            first_removal.set_value();
        }
    } catch (const std::exception& e) {
        _note("The autologin carrier could not be removed after the game's start: " + describe(e));
        clear_session_lua(install_root);  // Whatever failed, the password does not stay on the disk.
    } catch (...) {
        _note("The autologin carrier could not be removed after the game's start.");
        clear_session_lua(install_root);  // Whatever failed, the password does not stay on the disk.
    }
}

std::shared_future<void> strip_leftover(const fs::path& install_root, StripTiming timing) {
    std::promise<void> done;
    std::shared_future<void> answer = done.get_future().share();
    try {
        const fs::path path = session_lua(install_root);
        std::error_code ec;
        const fs::file_time_type written = fs::last_write_time(path, ec);
        if (ec || install_root.empty()) {
            done.set_value();
            return answer;
        }
        // A file time in the future (a clock set back) counts as written now.
        const auto age = std::max(fs::file_time_type::clock::now() - written, fs::file_time_type::duration{});
        if (age >= timing.after) {
            clear_session_lua(install_root);
            done.set_value();
            return answer;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(timing.after - age);
        // The file as it is now: a Play since the start scrubs it and writes another, whose identity and
        // times differ even when its modification time cannot be told from this one's.
        const std::optional<platform::FileStamp> stamp = platform::file_stamp(path);
        std::thread([install_root, path, stamp, left, done = std::move(done)]() mutable noexcept {
            try {
                std::this_thread::sleep_for(left);
                // A Play since the start has scrubbed this file and written its own, which its own
                // strip thread takes care of.
                if (platform::file_stamp(path) == stamp) clear_session_lua(install_root);
            } catch (...) {
            }
            done.set_value();
        }).detach();
    } catch (...) {
        clear_session_lua(install_root);  // No thread: the file does not wait for its deadline.
        try {
            done.set_value();
        } catch (...) {
        }
    }
    return answer;
}

}  // namespace vtl::core::launch
