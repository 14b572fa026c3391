// Where `vantorel-tool install` reads a published client from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/delivery/published.h"

namespace vtl::tools {

struct SourceOptions {
    std::string ca_file;  // PEM file of extra trusted certificates for an https:// source; empty: system only
    std::vector<std::string> mirrors = {};  // more https:// bases holding the same chunk objects
    std::uint64_t limit_rate = 0;  // bytes per second all transfers from an https:// source share; 0: none
    std::string proxy = {};        // http:// or socks5:// proxy of an https:// source; empty: the system's
    // The publisher's Ed25519 public key (64 hex digits) that must sign an https:// source's
    // manifest.json; empty: the build's (VTL_PUBLISHER_KEY), itself empty unless the build names one.
    std::string public_key = {};
};

using core::delivery::Published;

/// Opens SOURCE: a folder holding a chunk store and its manifest.json, or an https:// URL prefix of one.
/// Throws the file system's error for a folder, std::invalid_argument for what it cannot use.
Published make_source(const std::string& source, const SourceOptions& options);

}  // namespace vtl::tools
