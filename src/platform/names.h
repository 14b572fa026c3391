// Finding a path the way Windows finds it: without regard to letter case. The game client relies on
// that (Windows' file systems ignore case, and so does Wine on Linux), so the launcher must find the
// player's "config.wtf" where the client finds it instead of writing a second "Config.wtf" beside it.
// Any thread. Nothing here throws, and nothing follows a link further than the file system does.
#pragma once

#include <filesystem>
#include <vector>

namespace vtl::platform {

/// What find_any_case found.
struct CasePath {
    /// The entry as spelled on disk; from the first component that has no entry on, as asked (where
    /// the entry would be made).
    std::filesystem::path path;
    /// Other entries beside a component of `path` whose names differ from it only in letter case:
    /// the client may read either. Always empty on Windows.
    std::vector<std::filesystem::path> twins;
};

/// `root` / `relative` with each component of `relative` matched against the folder above it: the
/// exact name first, else the entry whose name is the same in any ASCII letter case (A-Z, as the client
/// compares; the first in byte order when there are several). `root` itself is taken as it stands. On
/// Windows `root` / `relative` unchanged. A folder that cannot be listed holds no other spelling.
CasePath find_any_case(const std::filesystem::path& root, const std::filesystem::path& relative);

/// find_any_case(root, relative).path, found without looking for twins (cheaper: a folder is listed only
/// where the exact name is missing).
std::filesystem::path any_case(const std::filesystem::path& root, const std::filesystem::path& relative);

/// False where the file system itself ignores letter case (Windows): there a name is found whatever its
/// case, and there never are two entries that differ only in case.
bool names_keep_case() noexcept;

}  // namespace vtl::platform
