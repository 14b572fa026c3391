/*
 * Checks how an account name and a secret reach the game client in a small Lua file, and how they
 * are taken away again. write_session_lua turns UTF-8 values into Latin-1 literals; read_session
 * then parses the file strictly and run_in_lua executes it, so two separate readers must find the
 * same bytes. The later tests cover removal: clear_session_lua scrubs and deletes the file,
 * remove_session also takes the session line out of Config.wtf, and strip_leftover scrubs once a
 * deadline has passed. Tests that touch the disk each use their own TempDir, so they share no
 * state.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "core/launch/client_files.h"
#include "core/launch/session.h"
#include "core/launch/wtf.h"
#include "platform/fs.h"
#include "support/expect_throw.h"
#include "support/temp_dir.h"
#include "support/wine.h"

namespace vtl::core::launch {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using namespace std::string_literals;
using namespace std::string_view_literals;

// Compared byte for byte, CR LF included, so a change to the writer's first line has to be made
// here too.
constexpr std::string_view COMMENT =
    "-- written by the Vantorel launcher; deleted once the client has read it\r\n";

// ---- An independent reader of the session file: the file must be exactly the comment line and two
// assignments of one Lua 5.1 string literal each, or it is rejected. Anything a value could add (a
// statement, a comment, a second line) makes it fail.

struct LuaReadError {
    // Ends up in the failure message of the hostile-value test, so it says which part of the
    // expected shape was missing.
    std::string why;
};

// Reads one Lua 5.1 short string literal at `pos`, answering its bytes and moving `pos` past it.
std::string read_literal(std::string_view text, std::size_t& pos) {
    // On success `pos` rests on the byte after the closing quote, where read_session looks for the
    // semicolon.
    if (pos >= text.size() || text[pos] != '"') throw LuaReadError{"no opening quote"};
    std::string value;
    for (++pos; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c == '"') {
            ++pos;
            return value;
        }
        if (c == '\r' || c == '\n') throw LuaReadError{"line break inside a literal"};
        if (c != '\\') {
            value += c;
            continue;
        }
        // A backslash as the very last byte has nothing to escape, so the loop is left and the
        // literal counts as unfinished.
        if (++pos >= text.size()) break;
        const char e = text[pos];
        if (e >= '0' && e <= '9') {
            int code = 0;
            // Takes at most three digits, as Lua does. In \0001 the code is 0 and the last 1 is an
            // ordinary character of the value.
            for (int n = 0; n < 3 && pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++n, ++pos)
                code = code * 10 + (text[pos] - '0');
            // The digit loop stops one past the last digit, and the outer loop steps forward
            // again; without this step back, the byte after the escape would be lost.
            --pos;
            // Three digits can spell up to 999, but a Lua 5.1 string element is one byte.
            if (code > 255) throw LuaReadError{"escape too large"};
            value += static_cast<char>(code);
        } else if (e == '\\' || e == '"' || e == '\'') {
            value += e;
        } else {
            // Lua itself knows more escapes, such as \n and \t. They are refused here because the
            // writer spells control characters as three digits, so another form means its output
            // has changed.
            throw LuaReadError{"an escape the writer never makes: \\" + std::string(1, e)};
        }
    }
    throw LuaReadError{"unfinished literal"};
}

struct SessionValues {
    std::string account, secret;
};

SessionValues read_session(std::string_view text) {
    // A text shorter than the comment yields a shorter view, which simply compares unequal. Once
    // this has passed, `pos` cannot lie beyond the end, and later it moves only over matched text.
    if (text.substr(0, COMMENT.size()) != COMMENT) throw LuaReadError{"first line"};
    std::size_t pos = COMMENT.size();
    SessionValues values;
    // The order is part of the format: the account comes first, then the secret. Each name is
    // paired with the field that receives its literal.
    for (auto [name, out] : {std::pair{"VANTOREL_ACCOUNT = "sv, &values.account},
                             std::pair{"VANTOREL_SECRET = "sv, &values.secret}}) {
        if (text.substr(pos, name.size()) != name) throw LuaReadError{"assignment of " + std::string(name)};
        pos += name.size();
        *out = read_literal(text, pos);
        if (text.substr(pos, 3) != ";\r\n") throw LuaReadError{"text after a literal"};
        pos += 3;
    }
    // Both assignments can be perfect and something still follow them; this is what rejects an
    // added fourth line.
    if (pos != text.size()) throw LuaReadError{"text after the last line"};
    return values;
}

// The unsigned type matters: a byte such as 0xFC held in a signed char would be negative and index
// outside the digits. Here it gives "fc".
std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) out += {digits[b >> 4], digits[b & 15]};
    return out;
}

// Runs the file in a real Lua 5.1 with an empty environment and answers what it left there:
// "name=hex" lines sorted by name, or "error: ..." when it does not load or run. Absent without lua5.1.
std::optional<std::string> run_in_lua(const fs::path& file) {
    if (std::system("command -v lua5.1 >/dev/null 2>&1") != 0) return std::nullopt;
    // loadfile compiles without running, and setfenv gives the chunk an empty table for its
    // globals. An assignment therefore lands in `env`, while a call such as evil() meets a nil
    // value and comes back as "error: ...". The names are sorted because pairs has no fixed order,
    // and the parentheses round gsub drop its second result, the count.
    const std::string script =
        "local f, err = loadfile(arg[1]) if not f then io.write('error: ', err) return end "
        "local env = {} setfenv(f, env) local ok, e = pcall(f) if not ok then io.write('error: ', e) return "
        "end "
        "local names = {} for k in pairs(env) do names[#names + 1] = tostring(k) end table.sort(names) "
        "for _, k in ipairs(names) do local v = env[k] io.write(k, '=', type(v) == 'string' and "
        "(v:gsub('.', function(c) return string.format('%02x', c:byte()) end)) or type(v), '\\n') end\n";
    const fs::path checker = fs::path(file).replace_filename("check.lua");
    test::write_file(checker, script);
    // The single quotes keep a path with spaces in one piece, and 2>&1 puts the interpreter's own
    // complaints into the compared text, so a failure to start shows up as a mismatch.
    const std::string command = "lua5.1 '" + checker.string() + "' '" + file.string() + "' 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buffer[4096];
    // The buffer has no terminating NUL, so the count from fread decides how much is appended;
    // zero ends the loop.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// ---- The Lua string literal

TEST(LuaString, EscapesWhatWouldEndOrChangeTheLiteralAndNothingElse) {
    struct Case {
        const char* name;
        std::string value, literal;
    };
    // The control character case shows why escapes are padded to three digits. Byte 0 before the
    // digit 1 becomes \0001, which reads back as byte 0 and "1"; a short \01 would read as byte 1.
    // Bytes from 0x80 up pass through unchanged, since the conversion to Latin-1 is a separate
    // step.
    const Case cases[] = {
        {"empty", "", R"("")"},
        {"plain", "hunter2", R"("hunter2")"},
        {"backslash then quote", R"(a\b"c)", R"("a\\b\"c")"},
        {"escaped quote stays two characters", R"(\")", R"("\\\"")"},
        {"trailing backslash", R"(pw\)", R"("pw\\")"},
        {"line breaks removed", "a\r\nb\nc\rd", R"("abcd")"},
        {"control characters as three digits", "a\0"s + "1\t2\x1A", R"("a\0001\0092\026")"},
        {"delete", "\x7F", R"("\127")"},
        {"single quote and brackets kept", "it's ]]--[[", R"("it's ]]--[[")"},
        {"Latin-1 kept", "\xC3\xA9t\xC3\xA9", "\"\xC3\xA9t\xC3\xA9\""},
        {"outside Latin-1 left to the encoding", "\xE2\x82\xAC", "\"\xE2\x82\xAC\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detail::lua_string(c.value), c.literal);
    }
}

// ---- The session file

TEST(SessionFile, HostileValuesNeverAddAStatement) {
    struct Case {
        const char* name;
        // Using one value for both fields puts it ahead of another assignment and also at the end
        // of the file.
        std::string value;     // account name and password alike
        std::string expected;  // the Latin-1 bytes the script must receive
    };
    // Doubled by the escaping, this makes literals of 10000 characters. The hex that comes back is
    // longer than the buffer in run_in_lua, so it also takes several reads.
    const std::string long_run(5000, '\\');
    const Case cases[] = {
        {"closing quote and a call", R"("; os.execute("rm -rf /"); x = ")",
         R"("; os.execute("rm -rf /"); x = ")"},
        {"escaped quote and a comment", R"(\"; evil() --)", R"(\"; evil() --)"},
        {"trailing backslash", R"(pw\)", R"(pw\)"},
        {"new line and an assignment", "pw\nVANTOREL_SECRET = \"x\"", "pwVANTOREL_SECRET = \"x\""},
        {"CR LF and a call", "pw\r\nevil()", "pwevil()"},
        {"backslash before a line break", "a\\\nb", "a\\b"},
        {"NUL then a statement", "a\0\"; evil()"s, "a\0\"; evil()"s},
        {"Ctrl-Z",
         "a\x1A"
         "b",
         "a\x1A"
         "b"},
        {"long brackets", "]]..evil()..[[", "]]..evil()..[["},
        {"outside Latin-1", "\xE2\x82\xACuro \xC3\xBC", "?uro \xFC"},
        {"line separator",
         "a\xE2\x80\xA8"
         "b",
         "a?b"},
        {"invalid UTF-8 before a quote", "\xC3\"x", "?\"x"},
        {"overlong quote", "\xC0\xA2", "??"},
        {"many backslashes", long_run, long_run},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path path = write_session_lua(dir.path(), c.value, c.value);
        EXPECT_EQ(path, session_lua(dir.path()));
        const std::string bytes = test::read_file(path);
        try {
            const SessionValues values = read_session(bytes);
            EXPECT_EQ(values.account, c.expected);
            EXPECT_EQ(values.secret, c.expected);
        } catch (const LuaReadError& e) {
            // Caught here so that the Lua run below and the remaining cases still take place.
            ADD_FAILURE() << "not three plain lines: " << e.why;
        }
        if (const auto lua = run_in_lua(path)) {
            // The comparison covers the whole output, so an extra global, a missing one or an
            // error line all fail it. For "a?b" each line ends in 613f62.
            EXPECT_EQ(*lua,
                      "VANTOREL_ACCOUNT=" + hex(c.expected) + "\nVANTOREL_SECRET=" + hex(c.expected) + "\n");
        }
    }
}

// Empty values still produce both assignments. The second write replaces the first file entirely,
// and its two-byte UTF-8 letters shrink to one byte each: C3 B6 to F6 and C3 9F to DF.
TEST(SessionFile, IsThreeLatin1LinesEndingInCrLfEvenWhenEmpty) {
    TempDir dir;
    write_session_lua(dir.path(), "", "");
    EXPECT_EQ(test::read_file(session_lua(dir.path())),
              std::string(COMMENT) + "VANTOREL_ACCOUNT = \"\";\r\nVANTOREL_SECRET = \"\";\r\n");

    write_session_lua(dir.path(), "J\xC3\xB6rg", "pa\xC3\x9F");
    EXPECT_EQ(test::read_file(session_lua(dir.path())),
              std::string(COMMENT) + "VANTOREL_ACCOUNT = \"J\xF6rg\";\r\nVANTOREL_SECRET = \"pa\xDF\";\r\n");
}

TEST(SessionFile, ScrubsAnEarlierFileAndNeverWritesThroughALink) {
    VTL_SKIP_UNDER_WINE("symbolic links cannot be created");
    TempDir dir;
    test::write_file(dir / "outside.txt", "the player's own file");
    fs::create_directories(session_lua(dir.path()).parent_path());
    // The link stands where the session file belongs, so a plain open for writing would follow it
    // and overwrite outside.txt.
    fs::create_symlink(dir / "outside.txt", session_lua(dir.path()));

    write_session_lua(dir.path(), "a", "b");
    EXPECT_EQ(test::read_file(dir / "outside.txt"), "the player's own file");
    EXPECT_FALSE(fs::is_symlink(session_lua(dir.path())));

    // A second name for the same file shows what happened to its bytes before the next write.
    fs::create_hard_link(session_lua(dir.path()), dir / "earlier.lua");
    // Measured before the second write, so a scrub that shortened or lengthened the file would
    // fail the comparison below.
    const std::size_t size = fs::file_size(dir / "earlier.lua");
    write_session_lua(dir.path(), "c", "d");
    // Spaces, not the new values, show that the old bytes were overwritten in place and the new
    // session went into a different file.
    EXPECT_EQ(test::read_file(dir / "earlier.lua"), std::string(size, ' '));
    EXPECT_EQ(read_session(test::read_file(session_lua(dir.path()))).secret, "d");
}

TEST(SessionFile, FailsWhenAnEarlierFileIsInUse) {
    TempDir dir;
    write_session_lua(dir.path(), "a", "old");
    const std::string before = test::read_file(session_lua(dir.path()));
    {
        // The hold is confined to this block, so the file is free again when it is read back. The
        // old content must survive whole: a refused write may not leave a half-scrubbed file.
        platform::HeldFile held(session_lua(dir.path()));
        EXPECT_THROW(write_session_lua(dir.path(), "a", "new"), std::system_error);
    }
    EXPECT_EQ(test::read_file(session_lua(dir.path())), before);
}

// The answer tells whether a file was scrubbed and removed: false before one exists, true for the
// removal, false again when repeated. The hard link keeps the bytes readable after the deletion.
TEST(ClearSessionLua, OverwritesWithSpacesThenDeletes) {
    TempDir dir;
    EXPECT_FALSE(clear_session_lua(dir.path()));
    write_session_lua(dir.path(), "account", "secret");
    fs::create_hard_link(session_lua(dir.path()), dir / "second name");
    const std::size_t size = fs::file_size(dir / "second name");

    EXPECT_TRUE(clear_session_lua(dir.path()));
    EXPECT_FALSE(fs::exists(session_lua(dir.path())));
    EXPECT_EQ(test::read_file(dir / "second name"), std::string(size, ' '));
    EXPECT_FALSE(clear_session_lua(dir.path()));
}

TEST(ClearSessionLua, LeavesWhatItCannotScrub) {
    TempDir dir;
    write_session_lua(dir.path(), "account", "secret");
    const std::string bytes = test::read_file(session_lua(dir.path()));
    {
        platform::HeldFile held(session_lua(dir.path()));  // The client reading it, as Windows sees it.
        EXPECT_FALSE(clear_session_lua(dir.path()));
    }
    EXPECT_EQ(test::read_file(session_lua(dir.path())), bytes);

    fs::remove(session_lua(dir.path()));
    // A directory in the file's place is the second thing that cannot be scrubbed. The file has to
    // be removed first, and its parent folder is still there from the earlier write.
    fs::create_directory(session_lua(dir.path()));
    EXPECT_FALSE(clear_session_lua(dir.path()));
    EXPECT_TRUE(fs::is_directory(session_lua(dir.path())));
}

TEST(ClearSessionLua, RemovesALinkAsALink) {
    VTL_SKIP_UNDER_WINE("symbolic links cannot be created");
    TempDir dir;
    test::write_file(dir / "outside.txt", "keep me");
    fs::create_directories(session_lua(dir.path()).parent_path());
    fs::create_symlink(dir / "outside.txt", session_lua(dir.path()));
    EXPECT_TRUE(clear_session_lua(dir.path()));
    // symlink_status looks at the link itself. A plain exists follows it, and would report a link
    // left dangling as gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(session_lua(dir.path()))));
    EXPECT_EQ(test::read_file(dir / "outside.txt"), "keep me");
}

// ---- Both carriers

TEST(RemoveSession, WithNoCarrierAnswersFalseAndLeavesConfigWtfAlone) {
    TempDir dir;
    EXPECT_FALSE(remove_session(dir.path()));
    EXPECT_FALSE(fs::exists(config_wtf(dir.path())));

    // The bare line feeds and the blank line are deliberate: a rewrite would tidy them, so
    // identical bytes show that the file was not rewritten.
    const std::string untidy =
        "SET realmList \"a\"\n\n  set vantorelSession \"x\"\n";  // Lower-case set: no CVar.
    test::write_file(config_wtf(dir.path()), untidy);
    EXPECT_FALSE(remove_session(dir.path()));
    EXPECT_EQ(test::read_file(config_wtf(dir.path())), untidy);
}

TEST(RemoveSession, TakesEachCarrierOffAlone) {
    TempDir dir;
    test::write_file(config_wtf(dir.path()),
                     "SET realmList \"a\"\nSET vantorelSession \"x\"\nSET accountName \"b\"\n");
    EXPECT_TRUE(remove_session(dir.path()));
    // When a session line is taken out, the kept lines are written back with CR LF. The second
    // half then removes only the Lua file and expects this tidied text unchanged.
    EXPECT_EQ(test::read_file(config_wtf(dir.path())), "SET realmList \"a\"\r\nSET accountName \"b\"\r\n");

    write_session_lua(dir.path(), "a", "b");
    const std::string config = test::read_file(config_wtf(dir.path()));
    EXPECT_TRUE(remove_session(dir.path()));
    EXPECT_FALSE(fs::exists(session_lua(dir.path())));
    EXPECT_EQ(test::read_file(config_wtf(dir.path())), config);
}

TEST(RemoveSession, FailsWhenConfigWtfCannotBeRead) {
    TempDir dir;
    write_session_lua(dir.path(), "a", "b");
    // A directory at the path of Config.wtf makes reading it fail, which must surface as an error
    // and not count as "no session line".
    fs::create_directories(config_wtf(dir.path()));
    EXPECT_THROW(remove_session(dir.path()), GameConfigError);
    EXPECT_FALSE(fs::exists(session_lua(dir.path())));  // The file carrier went first.
}

TEST(StripLeftover, ScrubsACarrierPastItsDeadlineAtOnceAndAFreshOneAtItsDeadline) {
    using namespace std::chrono_literals;
    TempDir dir;
    const fs::path root = dir / "game";
    // Nothing to do: ready at once.
    EXPECT_EQ(strip_leftover(root).wait_for(0s), std::future_status::ready);

    // Written a minute ago by a launcher that was ended before its strip thread ran.
    write_session_lua(root, "player", "secret");
    // The deadline counts from the file's last write time, so moving that back a minute makes the
    // file overdue. A zero wait that finds the future ready means the scrub was done before the
    // call returned.
    fs::last_write_time(session_lua(root), fs::file_time_type::clock::now() - 60s);
    EXPECT_EQ(strip_leftover(root).wait_for(0s), std::future_status::ready);
    EXPECT_FALSE(fs::exists(session_lua(root)));

    // Written just now: it stays until its deadline, then goes without anyone asking. (The Windows
    // build reads file times to the second.)
    write_session_lua(root, "player", "secret");
    // Two seconds leave room for a write time cut to the whole second, which can make the file
    // look almost a second older than it is.
    const std::shared_future<void> fresh = strip_leftover(root, {.after = 2s});
    EXPECT_TRUE(fs::exists(session_lua(root)));
    EXPECT_EQ(fresh.wait_for(60s), std::future_status::ready);
    EXPECT_FALSE(fs::exists(session_lua(root)));
}

TEST(StripLeftover, LeavesTheCarrierOfANewerPlay) {
    using namespace std::chrono_literals;
    TempDir dir;
    const fs::path root = dir / "game";
    write_session_lua(root, "player", "old");
    // Scheduled for the old file. The replacement below has the same path, so the path alone
    // cannot tell the two apart at the deadline.
    const std::shared_future<void> leftover = strip_leftover(root, {.after = 2s});
    // A Play after the start scrubs the old file and writes its own, which its strip thread owns.
    ASSERT_TRUE(clear_session_lua(root));
    write_session_lua(root, "player", "new");
    // Waiting for the scheduled strip to finish is what gives the last check its meaning; read
    // earlier, the new file would be there in any case.
    EXPECT_EQ(leftover.wait_for(60s), std::future_status::ready);
    EXPECT_NE(test::read_file(session_lua(root)).find("\"new\""), std::string::npos);
}

}  // namespace
}  // namespace vtl::core::launch
