// Reads everything a hostile archive offers through the validating layer, the way the fuzz target and
// the crasher regression test both do.
#pragma once

#include <cstdint>
#include <filesystem>

namespace vtl::test {

/// Largest member the probe reads: an archive may claim files of up to 4 GiB, which would be honest
/// work for the reader but not a bounded fuzz run.
inline constexpr std::uint32_t PROBE_MEMBER_LIMIT = 16 << 20;

/// Opens the archive, reads its listfile, every listed member and the format's own members, and counts
/// its unlisted slots. ArchiveError is the expected outcome for damage and is swallowed; any other
/// exception passes on, and a crash is a crash.
void probe_archive(const std::filesystem::path& path);

}  // namespace vtl::test
