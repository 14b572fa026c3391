// Writes the seeds of one reader's fuzz corpus: texts and archives in the shapes the tests use, a few of
// them bent the way hand edits and hostile servers bend them. Usage: fuzz_seeds TARGET CORPUS_DIR
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/delivery/manifest.h"
#include "support/zip_craft.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Looks up one target by name in a map of hand-made inputs and writes its list to a folder as
// seed-0, seed-1 and so on, byte for byte. Manifest inputs come from serializing a filled Manifest
// and archives from make_zip; the others are string literals. Where one input carries several
// fields, NUL bytes separate them, so those literals need the s suffix: without it the string
// would end at its first NUL. An unknown target ends the program before the folder is created.
std::vector<std::string> _manifests() {
    using namespace vtl::core::delivery;
    Manifest m;
    m.version = "2026.12.15.1200";
    m.created = 1765800000.5;
    // The 2 and 11 agree with the two files below, whose sizes 6 and 5 add up to 11. Each hashed
    // text is as long as its stated size: "common" has 6 bytes, "wowex" 5.
    m.components = {Component{"base", R"({"name":"Base game","optional":false})", 2, 11}};
    m.files = {FileRecord{"Data/common.MPQ", 6, sha256("common"), "base", {sha256("common")}, std::nullopt},
               FileRecord{"Wow.exe", 5, sha256("wowex"), "base", {sha256("wowex")}, false}};
    m.totals = Totals{2, 11, 2, 11, 0};
    std::vector<std::string> out = {to_json(m)};
    // With chunks of 4 bytes the 6 bytes "abcdef" split into "abcd" and "ef", so this file lists
    // two chunk hashes that both differ from its whole-file hash. In the first manifest each file
    // is one chunk and the two hashes are equal.
    m.chunk_size = 4;
    m.files = {FileRecord{"Data/enUS/realmlist.wtf",
                          6,
                          sha256("abcdef"),
                          "base",
                          {sha256("abcd"), sha256("ef")},
                          std::nullopt}};
    m.totals = Totals{1, 6, 2, 6, 1};
    out.push_back(to_json(m));
    return out;
}

std::map<std::string, std::vector<std::string>> _seeds() {
    const std::string settings =
        R"({"install_root": "C:\\Games\\Vantorel", "account": "player", "remember": true, "autologin": false,)"
        R"( "addons": ["a", 1, null], "ui_valve": 1, "ui_valve_owned": {"root": "C:\\Games\\Vantorel", "files":)"
        R"( {"WTF/Account/A/R/C/AddOns.txt": {"created": false, "owned": {"vantorel_core": ["Vantorel_Core: enabled"]}}}}})";
    // The second entry leaves out name, version, hash and size, and its folder list holds ".." and
    // a number where names belong.
    const std::string catalogue =
        R"({"version": 3, "addons": [{"id": "a", "url": "https://x/a.zip", "name": "A", "version": "1",)"
        R"( "sha256": "ab", "size": 12, "folders": ["A", "A_Extra"]}, {"id": "b", "url": "u", "folders": ["..", 3]}]})";
    // Mixes the line ends CRLF, LF and a lone CR, leaves the last line open, and puts spaces
    // around a name and its colon.
    const std::string addons_txt =
        "Vantorel_Core: enabled\r\nDBM-Core: enabled\nOther: disabled\r  Vantorel_UI :Disabled";
    // Holds a value with a quote inside it, the name "a" set twice, and a last line with no line
    // end.
    const std::string config =
        "SET realmList \"logon.example\"\r\nSET gxWindow \"1\"\n# kept\r\nSET a \"x\"y\"\nSET a \"2\"";
    std::map<std::string, std::vector<std::string>> seeds;
    // Covers lone surrogates beside a valid pair, negative zero, an integer above the signed
    // 64-bit maximum, deep nesting, an escaped NUL and a repeated key.
    seeds["json"] = {
        settings, R"(["\ud800", "\udc80x\ud83d\ude00", -0.0, 1e308, 12345678901234567890, {"a": {"a": []}}])",
        "[[[[[[[[{}]]]]]]]]", R"({"k": "a\u0000b", "k": true})"};
    seeds["manifest"] = _manifests();
    seeds["catalogue"] = {catalogue, R"([{"id": "a", "url": "u", "folders": "A"}])"};
    // The file text comes before the first NUL and addon names after it. The second seed starts
    // with a UTF-8 byte order mark, the third puts JSON where the list belongs, and the last has
    // an empty text.
    seeds["addons_txt"] = {addons_txt + "\0Vantorel_Core\0Vantorel_UI"s,
                           "\xEF\xBB\xBFVantorel_Core:disabled\n\0Vantorel_Core"s,
                           settings + "\0Vantorel_Core"s, "\0Vantorel_Core"s};
    // The literal is split between "\0" and "0" on purpose: joined in the source, "\00" would be
    // read as one octal escape and the digit lost. The s on the last piece covers the whole joined
    // literal.
    seeds["wtf"] = {config +
                        "\0set realmlist old.example\r\n\0gxWindow\0"
                        "0\0realmList\0\x01"s,
                    "SET a \"1\"\0\0a\0x\"y"s};
    // The first byte picks the operation and the rest is its arguments as JSON. After 0xF0 the
    // operation's name follows, up to a NUL, which lets a seed ask for an operation that does not
    // exist.
    seeds["api"] = {"\x00"s,
                    "\x08[\"C:\\\\Games\"]"s,
                    "\x0a[\"install_root\", \"Game\"]"s,
                    "\x0b[true]"s,
                    "\x0a[\"remember\", 1, 2]"s,
                    "\xF0state\0[]"s,
                    "\xF0no_such\0[1]"s,
                    "\x07\"x\""s};
    using vtl::test::ZipFile;
    // The first three are real archives, with backslashes in some names and an entry whose content
    // climbs out of its folder. The last two are plain NUL-separated text: a first field, empty in
    // the second of them, then pairs of path and content.
    seeds["zip"] = {
        vtl::test::make_zip({{"Alpha/Alpha.toc", "## Interface: 30300\n"},
                             {"Alpha/core.lua", "print(1)"},
                             {"Alpha_Extra/Alpha_Extra.toc", "## Interface: 30300\n"}}),
        vtl::test::make_zip({{"Alpha-main/Alpha/Alpha.toc", "## Interface: 30300\n", false, true},
                             {"Alpha-main/Alpha\\Libs\\LibX\\LibX.toc", "lib", false, true},
                             {"Beta.toc", "## Interface: 30300, 11200\n", false, true},
                             {"Beta-Classic.toc", "## Interface: 11200\n", false, true}}),
        vtl::test::make_zip({{"Evil/Evil.toc", "x", false, true}, {"Evil/link", "../../..", true}}),
        "Alpha\0Alpha/Alpha.toc\0## Interface: 30300\n\0Alpha/Libs/L/L.toc\0## Interface: 11200\0"
        "Alpha/a.lua\0print(1)"s,
        "\0Pack/One/One.toc\0## Interface: 30300\0Pack/One/Two.toc\0## Interface: 20400, 30300\0"
        "Pack\\One\\x.lua\0->../../x"s};
    return seeds;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: fuzz_seeds TARGET CORPUS_DIR\n", stderr);
        return 2;
    }
    const auto seeds = _seeds();
    const auto found = seeds.find(argv[1]);
    if (found == seeds.end()) {
        std::fprintf(stderr, "no seeds for %s\n", argv[1]);
        return 2;
    }
    const fs::path corpus = argv[2];
    fs::create_directories(corpus);
    int count = 0;
    for (const std::string& seed : found->second) {
        // Numbered names mean that a second run overwrites the same seeds and leaves other files
        // in the corpus alone.
        std::ofstream out(corpus / ("seed-" + std::to_string(count++)), std::ios::binary | std::ios::trunc);
        out.write(seed.data(), static_cast<std::streamsize>(seed.size()));
    }
    std::printf("%d seeds in %s\n", count, corpus.string().c_str());
    return 0;
}
