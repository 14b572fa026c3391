// Where `vantorel-tool install` reads a published client from.
#pragma once

#include <memory>
#include <string>

#include "core/fetch.h"

namespace vtl::tools {

struct SourceOptions {
    std::string ca_file;  // PEM file of extra trusted certificates for an https:// source; empty: system only
};

/// A published client: the text of its manifest and the chunk source to install from.
struct Published {
    std::string manifest_text;
    std::shared_ptr<const core::ChunkSource> chunks;
};

/// Opens SOURCE: a folder holding a chunk store and its manifest.json, or an https:// URL prefix of one.
/// Throws the file system's error for a folder, std::invalid_argument for what it cannot use.
Published make_source(const std::string& source, const SourceOptions& options);

}  // namespace vtl::tools
