// The publishing side: build scans a reference install into a manifest, hashing files on its own
// pool; plan lists the files of chosen components that a folder lacks. build calls progress from its
// worker threads; plan runs on the caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/delivery/manifest.h"

namespace vtl::core::delivery {

/// Decides whether a path belongs to a component or is left out. Paths are matched normalised:
/// relative, every backslash turned into "/", lower-cased; so a prefix is written that way too.
struct Rule {
    std::string component;
    std::function<bool(const std::string& normalised)> match;  // optional
    std::optional<std::string> prefix;
    bool exclude = false;

    /// True when the prefix begins the normalised path or the predicate accepts it.
    bool hit(std::string_view relative_path) const;
};

/// Called after each file is hashed, from the worker threads: bytes hashed so far, bytes in all, the
/// file's relative path. Must accept calls from several threads at once.
using BuildProgress = std::function<void(std::uint64_t done, std::uint64_t total, const std::string& path)>;
/// Called for every 200th wanted record: its index counted from 0, the number wanted, its path.
using PlanProgress = std::function<void(std::size_t i, std::size_t n, const std::string& path)>;

/// The manifest of the files below `root` that the rules assign to a component, with 8 MiB chunks.
/// A folder that cannot be listed is passed over; a file that cannot be measured or read fails the
/// build with the file system's error. `sink`, when given, is handed every chunk as it is hashed, from
/// the worker threads, several at once; what it throws fails the build.
Manifest build(const std::filesystem::path& root, const std::vector<Rule>& rules,
               const std::vector<Component>& components, const BuildProgress& progress = {},
               std::size_t workers = 8, const ChunkSink& sink = {});

/// The records of the chosen components whose files below `root` are missing or differ, in manifest
/// order. A record with verify false counts as correct when its size is right. Throws the file
/// system's error for a file of the right size that cannot be read.
std::vector<FileRecord> plan(const Manifest& manifest, const std::filesystem::path& root,
                             const std::set<std::string>& components, const PlanProgress& progress = {});

/// Reads publishing rules from a JSON list of objects {"component": text, "prefix": text,
/// "exclude": true/false}; prefixes are normalised (backslashes to "/", lower case), and the empty
/// prefix hits every file. An excluding rule needs no component. Throws std::invalid_argument naming the rule
/// that is wrong.
std::vector<Rule> parse_rules(std::string_view text);

}  // namespace vtl::core::delivery
