// The publisher's key pair and the detached signatures of the published documents.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vtl::tools {

/// The documents a realm publishes beside its chunk store, each signed when signing is asked for.
inline const std::vector<std::string> SIGNED_DOCUMENTS = {"manifest.json", "addons.json", "launcher.json"};

/// The private key (a 32-byte seed) in the key file `key_file`: 64 hexadecimal digits and a line break,
/// as keygen writes it. Throws std::invalid_argument naming the file when it is not that.
std::string read_private_key(const std::filesystem::path& key_file);

/// Writes `document`.sig beside each of `documents`: the Ed25519 signature, under `seed`, of its exact
/// bytes, in hexadecimal. A document with an `expires` member that is not a UTC time, or that has passed,
/// is refused (std::invalid_argument) before any signature is written.
void sign_documents(const std::string& seed, const std::vector<std::filesystem::path>& documents);

}  // namespace vtl::tools
