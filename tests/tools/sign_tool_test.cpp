// vantorel-tool keygen, sign and publish --sign as a publisher runs them, and install --publisher-key
// from nginx as a player's machine would check what it is served.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/text.h"
#include "core/delivery/signed_document.h"
#include "platform/signature.h"
#include "support/https_server.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"
#include "support/wine.h"

namespace vtl::tools {
namespace {

namespace fs = std::filesystem;
using test::ToolRun;

// Both files hold hexadecimal text, so they are trimmed and decoded first, while the document is
// verified as its raw bytes. Text that does not decode gives false before the verifier is called.
bool signed_by(const fs::path& document, const fs::path& public_file) {
    const auto key = bytes_of_hex(trim_white_space(test::read_file(public_file)));
    // `+=` on a copy of the path appends to the file name itself, so store/manifest.json becomes
    // store/manifest.json.sig; `/` would look for a child of the document instead.
    const auto signature = bytes_of_hex(trim_white_space(test::read_file(fs::path(document) += ".sig")));
    return key && signature && platform::ed25519_verify(*key, test::read_file(document), *signature);
}

TEST(SignTool, KeygenMakesAKeyPairOnceAndPublishSignsEveryDocumentItFinds) {
    test::TempDir dir;
    const fs::path key = dir / "keys/realm.key";
    fs::create_directories(key.parent_path());
    const ToolRun made = test::run_tool({"keygen", key.string()});
    ASSERT_EQ(made.code, 0) << made.output;
    const std::string public_key(trim_white_space(test::read_file(dir / "keys/realm.key.pub")));
    EXPECT_NE(made.output.find("-DVTL_PUBLISHER_KEY=" + public_key), std::string::npos) << made.output;
    // Owner read and write alone is a POSIX mode (0600), which Windows permissions do not express
    // this way.
    if (!test::WINDOWS_BUILD) {
        EXPECT_EQ(fs::status(key).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    }
    // Kept from before the second keygen, so that the comparison below proves the refusal left the
    // key's bytes alone and not merely that a file still exists.
    const std::string private_key = test::read_file(key);
    const ToolRun again = test::run_tool({"keygen", key.string()});
    EXPECT_EQ(again.code, 1);
    EXPECT_NE(again.output.find("keygen never replaces a key"), std::string::npos) << again.output;
    EXPECT_EQ(test::read_file(key), private_key);

    test::write_file(dir / "client/Wow.exe", "program");
    test::write_file(dir / "store/addons.json", R"({"addons": []})");
    const std::string store = (dir / "store").string();
    struct Refusal {
        const char* name;
        std::vector<std::string> args;
        int code;
        std::string said;
    };
    // A value that is no UTC time ends with code 2; a readable expiry in the past and an unusable
    // key file end with code 1. The key path of the last case, realm.key.pubx, names a file the
    // test never creates, and the output has to mention it.
    const Refusal refusals[] = {
        {"an expiry that has passed", {"--expires", "2020-01-01T00:00:00Z"}, 1, "has passed already"},
        {"an expiry that is no UTC time", {"--expires", "tomorrow"}, 2, "--expires takes a UTC time"},
        {"a key file that is no key",
         {"--sign", (dir / "keys/realm.key.pub").string() + "x"},
         1,
         "realm.key.pubx"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        std::vector<std::string> args = {"publish", (dir / "client").string(), store};
        args.insert(args.end(), r.args.begin(), r.args.end());
        const ToolRun refused = test::run_tool(args);
        EXPECT_EQ(refused.code, r.code);
        EXPECT_NE(refused.output.find(r.said), std::string::npos) << refused.output;
        // This holds as evidence only while no publish has succeeded in this store, so the
        // refusals have to run before the good publish below.
        EXPECT_FALSE(fs::exists(dir / "store/manifest.json"));
    }

    const ToolRun published = test::run_tool({"publish", (dir / "client").string(), store, "--sign",
                                              key.string(), "--expires", "2100-01-01T00:00:00Z"});
    ASSERT_EQ(published.code, 0) << published.output;
    EXPECT_NE(published.output.find("signed manifest.json, addons.json"), std::string::npos)
        << published.output;
    // The search includes the blank after the colon, so it also depends on how the manifest's JSON
    // is laid out.
    EXPECT_NE(test::read_file(dir / "store/manifest.json").find(R"("expires": "2100-01-01T00:00:00Z")"),
              std::string::npos);
    for (const char* name : {"manifest.json", "addons.json"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(signed_by(dir / "store" / name, dir / "keys/realm.key.pub"));
    }
    // launcher.json is not in the store yet: publish must sign what it finds and leave no
    // signature for a document that is absent.
    EXPECT_FALSE(fs::exists(dir / "store/launcher.json.sig"));

    // sign: a document of its own, and one whose expiry has passed, which it refuses.
    test::write_file(dir / "store/launcher.json", R"({"version": "2.0"})");
    EXPECT_EQ(test::run_tool({"sign", key.string(), (dir / "store/launcher.json").string()}).code, 0);
    EXPECT_TRUE(signed_by(dir / "store/launcher.json", dir / "keys/realm.key.pub"));
    test::write_file(dir / "old.json", R"({"expires": "2020-01-01T00:00:00Z"})");
    const ToolRun stale = test::run_tool({"sign", key.string(), (dir / "old.json").string()});
    EXPECT_EQ(stale.code, 1);
    EXPECT_NE(stale.output.find("has expired already"), std::string::npos) << stale.output;
    EXPECT_FALSE(fs::exists(dir / "old.json.sig"));
}

TEST(SignTool, InstallWithAPublisherKeyTakesOnlyASignedManifestBeforeItExpires) {
    test::TempDir dir;
    const platform::Ed25519Keys keys = platform::ed25519_new_keys();
    test::write_file(dir / "client/Wow.exe", "program");
    // Published without --sign: the test writes each signature itself, with a key pair that exists
    // only in memory.
    ASSERT_EQ(test::run_tool({"publish", (dir / "client").string(), (dir / "www/store").string()}).code, 0);
    const fs::path manifest = dir / "www/store/manifest.json";
    const std::string text = test::read_file(manifest);
    // Dropping the manifest's opening brace lets the new member go first: {"a": 1} becomes
    // {"expires": "...", "a": 1}. The text must therefore start with the brace and hold at least
    // one member.
    const std::string expired = "{\"expires\": \"2020-01-01T00:00:00Z\", " + text.substr(1);
    auto sign = [&](const std::string& t) {
        return core::delivery::signature_text(platform::ed25519_sign(keys.seed, t));
    };
    test::HttpsServer server(dir / "www");
    struct Case {
        const char* name;
        std::string served, signature;
        int code;
        std::string said;
    };
    std::string changed = text;
    // Offset 7 is the last letter of the eight, giving "Vantorem". The length and the JSON stay
    // valid, so only the signature, made over the unchanged text, can give the change away.
    changed[changed.find("Vantorel") + 7] = 'm';  // the realm's name, one letter on
    // The expired manifest carries a good signature from the right key, so its date is the sole
    // reason to refuse it.
    const Case cases[] = {
        {"another key's signature", text,
         core::delivery::signature_text(platform::ed25519_sign(platform::ed25519_new_keys().seed, text)), 1,
         "manifest.json is not signed by the publisher's key"},
        {"a changed byte", changed, sign(text), 1, "manifest.json is not signed by the publisher's key"},
        {"expired", expired, sign(expired), 1, std::string(core::delivery::EXPIRED)},
        {"signed", text, sign(text), 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(manifest, c.served);
        test::write_file(fs::path(manifest) += ".sig", c.signature);
        // The index comes from pointer subtraction, giving target-0 to target-3, which works only
        // because `c` is a reference into the array. A fresh folder for each case keeps one
        // install's Wow.exe from counting for another.
        const fs::path target = dir / ("target-" + std::to_string(&c - cases));
        const ToolRun install =
            test::run_tool({"install", server.url("/store/"), target.string(), "--ca-file",
                            server.ca_file().string(), "--publisher-key", hex_of(keys.public_key)});
        EXPECT_EQ(install.code, c.code) << install.output;
        // The signed case expects an empty text, which is found in any output, so its exit code
        // and the installed file decide it.
        EXPECT_NE(install.output.find(c.said), std::string::npos) << install.output;
        EXPECT_EQ(fs::exists(target / "Wow.exe"), c.code == 0);
    }
    // "ab" is valid hexadecimal but only 2 of the 64 digits that a 32-byte key needs, so the
    // length alone must be enough to refuse it.
    const ToolRun wrong =
        test::run_tool({"install", server.url("/store/"), (dir / "x").string(), "--publisher-key", "ab"});
    EXPECT_EQ(wrong.code, 1);
    EXPECT_NE(wrong.output.find("--publisher-key takes 64 lower-case hexadecimal digits"), std::string::npos)
        << wrong.output;
}

}  // namespace
}  // namespace vtl::tools
