// vantorel-tool keygen KEY_FILE   and   vantorel-tool sign KEY_FILE DOCUMENT...
#include "tools/sign.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "base/json.h"
#include "base/text.h"
#include "core/delivery/signed_document.h"
#include "platform/fs.h"
#include "platform/signature.h"
#include "tools/args.h"
#include "tools/commands.h"

namespace vtl::tools {

namespace fs = std::filesystem;

std::string read_private_key(const fs::path& key_file) {
    const std::string text = platform::read_file(key_file);
    // keygen ends the key file with a line break, so surrounding white space is cut before the
    // digits are decoded.
    const auto seed = bytes_of_hex(trim_white_space(text));
    if (!seed || seed->size() != platform::ED25519_SEED_BYTES)
        throw std::invalid_argument(utf8_of(key_file) +
                                    " is not a private key of vantorel-tool keygen (64 hexadecimal digits)");
    return *seed;
}

// Works in two passes over the same list. The first reads and checks each document, the second
// signs and writes, so a refusal of the last document leaves the .sig files of the earlier ones
// untouched. A read_file failure also stops everything before the first write.
void sign_documents(const std::string& seed, const std::vector<fs::path>& documents) {
    std::vector<std::string> texts;
    for (const fs::path& document : documents) {
        std::string text = platform::read_file(document);
        const auto parsed = parse_json(text);
        // Only a JSON object can carry an expiry. Text that does not parse, or whose top level is
        // an array or a number, skips the check and is signed as it stands.
        if (parsed && parsed->object()) try {
                core::delivery::check_expiry(parsed->find("expires"), utf8_of(document.filename()));
            } catch (const core::delivery::ExpiredError&) {
                throw std::invalid_argument(utf8_of(document) +
                                            " has expired already (its expires has passed)");
            } catch (const core::delivery::ExpiryError& e) {
                throw std::invalid_argument(utf8_of(document) + ": " + e.what());
            }
        // Index i of texts belongs to documents[i]. The second pass relies on this, and signs the
        // bytes that were checked rather than reading the file again.
        texts.push_back(std::move(text));
    }
    for (std::size_t i = 0; i < documents.size(); ++i) {
        const std::string signature = platform::ed25519_sign(seed, texts[i]);
        fs::path target = documents[i];
        // Appends to the whole name and keeps the extension: manifest.json becomes
        // manifest.json.sig.
        target += ".sig";
        platform::write_atomic(target, core::delivery::signature_text(signature), ".tmp");
    }
}

int keygen_main(int argc, char** argv) {
    const Args args = parse_args(argc, argv, 1, {});
    const fs::path key_file = path_from_utf8(args.positional[0]);
    fs::path public_file = key_file;
    public_file += ".pub";
    std::error_code ec;
    // Both names are checked before a key is made, so a leftover .pub file alone is enough to
    // refuse. symlink_status looks at the link itself, so a link whose target is gone counts as
    // present too.
    for (const fs::path& file : {key_file, public_file})
        if (fs::exists(fs::symlink_status(file, ec)))
            throw std::invalid_argument(utf8_of(file) + " is there already; keygen never replaces a key");
    const platform::Ed25519Keys keys = platform::ed25519_new_keys();
    // The private key is readable by its owner alone, and never written through a link.
    platform::write_private_file(key_file, hex_of(keys.seed) + "\n");
    platform::create_new_file(public_file, hex_of(keys.public_key) + "\n");
    std::printf(
        "private key: %s (keep it off the CDN and out of every repository)\n"
        "public key:  %s\n"
        "build the launcher with -DVTL_PUBLISHER_KEY=%s\n",
        utf8_of(key_file).c_str(), utf8_of(public_file).c_str(), hex_of(keys.public_key).c_str());
    return 0;
}

int sign_main(int argc, char** argv) {
    // argv[0] is the command's name, argv[1] the key file and documents start at argv[2], so the
    // smallest valid argc is 3.
    if (argc < 3) throw UsageError("expected a key file and at least one document");
    std::vector<fs::path> documents;
    for (int i = 2; i < argc; ++i) documents.push_back(path_from_utf8(argv[i]));
    sign_documents(read_private_key(path_from_utf8(argv[1])), documents);
    // Reached only when every document was signed, since sign_documents throws on the first
    // failure.
    for (const fs::path& document : documents) std::printf("signed %s\n", utf8_of(document).c_str());
    return 0;
}

}  // namespace vtl::tools
