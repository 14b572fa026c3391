// vantorel-tool: publishing, install and archive commands for the realm's publishers and developers.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "platform/console.h"
#include "platform/program.h"
#include "tools/args.h"
#include "tools/commands.h"

namespace {

// One row of the command table. main finds the row by name, calls run and returns its result as
// the exit code.
struct Command {
    std::string_view name;
    int (*run)(int argc, char** argv);  // argv[0] is the command's name
    // The first line is the synopsis, which main prints alone after a usage error; the indented
    // lines after it appear only in the full listing. Keep the first newline right behind the
    // synopsis.
    std::string_view usage;
};

// Adding a command takes one row here and its function declared in tools/commands.h. The listing
// prints the rows in this order.
constexpr Command COMMANDS[] = {
    {"help", vtl::tools::help_main, "help"},
    {"publish", vtl::tools::publish_main,
     "publish SRC_DIR STORE_DIR [--rules RULES.json] [--components COMPONENTS.json] [--expires UTC]\n"
     "        [--sign KEY_FILE]\n"
     "      Hashes SRC_DIR into a manifest, writes the chunk objects STORE_DIR lacks, then\n"
     "      STORE_DIR/manifest.json. RULES.json: a list of {\"component\": ID, \"prefix\": \"data/\",\n"
     "      \"exclude\": false}; the first rule whose prefix begins a file's lower-cased path decides,\n"
     "      files no rule hits are left out, excluding prefixes leave out whole folders. Without\n"
     "      rules every file belongs to \"base\". COMPONENTS.json: a list of {\"id\": ID, ...}.\n"
     "      --expires UTC (\"2027-01-31T18:00:00Z\"): launchers refuse the manifest from then on.\n"
     "      --sign KEY_FILE: then writes manifest.json.sig, and addons.json.sig and launcher.json.sig\n"
     "      for those of the two STORE_DIR holds (see sign)."},
    {"keygen", vtl::tools::keygen_main,
     "keygen KEY_FILE\n"
     "      Makes the publisher's Ed25519 key pair: the private key in KEY_FILE (owner-only; never in a\n"
     "      repository or on the CDN), the public key in KEY_FILE.pub, the value of VTL_PUBLISHER_KEY."},
    {"sign", vtl::tools::sign_main,
     "sign KEY_FILE DOCUMENT...\n"
     "      Writes DOCUMENT.sig beside each DOCUMENT: the signature of its exact bytes, which a launcher\n"
     "      built with the matching VTL_PUBLISHER_KEY asks for. A document past its expires is refused."},
    {"install", vtl::tools::install_main,
     "install SOURCE TARGET_DIR [--repair] [--ca-file PEM] [--limit-rate BYTES_PER_SECOND] [--mirror "
     "BASE]... [--proxy URL] [--publisher-key HEX]\n"
     "      Makes TARGET_DIR match the manifest of SOURCE (a chunk-store folder). --repair rebuilds\n"
     "      every file without surveying first. --proxy: an http:// or socks5:// proxy for every\n"
     "      request (default: the system's). --publisher-key: the manifest must be signed by this key\n"
     "      (64 hex digits; default: the build's VTL_PUBLISHER_KEY, if any). Exit 0 when done, 130\n"
     "      when cancelled by Ctrl+C."},
    {"survey", vtl::tools::survey_main,
     "survey MANIFEST TARGET_DIR [--quick]\n"
     "      Prints the path of every file of TARGET_DIR that is missing or differs from MANIFEST.\n"
     "      --quick reads only the files the record of what was verified does not vouch for."},
    {"mpq", vtl::tools::mpq_main, "mpq pack|list|cat|extract ..."},
    {"audit", vtl::tools::audit_main, "audit [DATA_DIR [LOCALE]]"},
    {"bridge", vtl::tools::bridge_main,
     "bridge [--folder PATH]... [--cdn URL/] [--ca-file PEM] [--self EXE] [--realm-host HOST]\n"
     "      The launcher page's bridge without a window: one JSON call per line on standard input,\n"
     "      {\"id\":1,\"op\":\"state\",\"args\":[]}, one answer per line on standard output. The folder\n"
     "      dialog answers the --folder paths in order, then cancelled."},
};

// Declared ahead because of a circle: the table names help_main, help_main calls _usage, and
// _usage walks the table.
int _usage();

}  // namespace

// Asking for help is a success, so the 2 that _usage returns for a wrong call is dropped and the
// exit code is 0.
int vtl::tools::help_main(int, char**) {
    _usage();
    return 0;
}

namespace {

int _usage() {
    std::fputs("usage: vantorel-tool COMMAND ...\n", stderr);
    for (const Command& c : COMMANDS)
        std::fprintf(stderr, "  vantorel-tool %.*s\n", int(c.usage.size()), c.usage.data());
    return 2;
}

}  // namespace

int main(int raw_argc, char** raw_argv) {
    // Arguments as UTF-8 and output bytes unchanged on every system (see platform/program.h).
    vtl::platform::binary_stdio();
    const vtl::platform::Utf8Console utf8_console;  // Addon and folder names print as they are.
    // Owns the argument bytes that the pointers below refer to. It must outlive the command and
    // must not grow or change once the pointers are taken.
    std::vector<std::string> args = vtl::platform::utf8_args(raw_argc, raw_argv);
    std::vector<char*> pointers;
    for (std::string& a : args) pointers.push_back(a.data());
    // Keeps the convention that argv[argc] is null. argc comes from args.size(), so this entry is
    // not counted, and the shifted argv a command receives ends in null as well.
    pointers.push_back(nullptr);
    const int argc = static_cast<int>(args.size());
    char** argv = pointers.data();
    if (argc < 2) return _usage();
    for (const Command& c : COMMANDS) {
        // The name must match exactly, upper and lower case included.
        if (c.name != argv[1]) continue;
        try {
            // Drops the program's name, so for "vantorel-tool sign k d" the command sees argc 3
            // with argv[0] "sign".
            return c.run(argc - 1, argv + 1);
        } catch (const vtl::tools::UsageError& e) {
            // Without a newline, as in the usage of mpq, find gives npos and substr keeps the
            // whole text. For keygen the result is "keygen KEY_FILE".
            const std::string_view line = c.usage.substr(0, c.usage.find('\n'));
            std::fprintf(stderr, "%s\nusage: vantorel-tool %.*s\n", e.what(), int(line.size()), line.data());
            return 2;
        } catch (const std::exception& e) {
            // A command that was called correctly but failed, for example sign refusing an expired
            // document, exits with 1 and prints no usage, which lets scripts tell it from the 2 of
            // a wrong call.
            std::fprintf(stderr, "%s\n", vtl::describe(e).c_str());
            return 1;
        }
    }
    // Reached only when no name matched, because a matching row returns from the try block or from
    // one of its handlers.
    return _usage();
}
