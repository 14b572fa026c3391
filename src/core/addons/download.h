// The download of an addon archive from the address the catalogue gives, verified against the
// catalogue's SHA-256 before anything else may look at it. Any thread; no state.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/addons/catalogue.h"
#include "core/settings/endpoint.h"

namespace vtl::core::addons {

/// Progress reports are made after every block of this many bytes, and at the end.
inline constexpr std::uint64_t BLOCK = 256 * 1024;

/// No addon archive is larger than this; a longer body is abandoned, so memory stays bounded.
inline constexpr std::uint64_t MAX_ARCHIVE_BYTES = 256ull * 1024 * 1024;

/// Called with the bytes received so far and the expected total (0 when unknown).
using Progress = std::function<void(std::uint64_t received, std::uint64_t total)>;

struct DownloadOptions {
    settings::Endpoint endpoint = {};           // its User-Agent, download time-out and trust
    std::uint64_t ceiling = MAX_ARCHIVE_BYTES;  // the most ever read, whatever the entry's size says
};

/// The archive's bytes. The expected total is the Content-Length, else the entry's size, else 0. Throws
/// AddonError before any request when the entry has no digest; AddonError when the body is longer than
/// size_cap() allows, its SHA-256 differs from the entry's, or the request fails (a sentence naming the
/// addon: the realm's server out of reach, or its error status).
/// The most bytes read for an entry: the catalogue's size is for progress, not a promise to the byte, so
/// twice it plus 1 MiB, never more than `ceiling`; the digest decides what the bytes are.
std::uint64_t size_cap(const Entry& entry, std::uint64_t ceiling);

std::string download(const Entry& entry, const Progress& progress = {}, const DownloadOptions& options = {});

}  // namespace vtl::core::addons
