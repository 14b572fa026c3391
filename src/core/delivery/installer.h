// The installer makes a folder match a manifest: survey finds the files that are missing or differ,
// install rebuilds them from verified chunks. The unit of parallel work is the chunk, not the file:
// several chunks of one file are fetched at once and written at their offsets. Chunks that are already
// on the disk (in the old file, or in the ".part" of an interrupted run) are copied instead of fetched,
// and a chunk needed in several places is fetched once. One job thread calls survey and install; any
// thread may call cancel. m_counter_mutex guards the byte counters and m_in_use and is never held while
// calling out; m_progress_mutex puts counting a chunk and its progress call in a row, so the calls never
// overlap and their counts only rise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/cancel.h"
#include "core/delivery/fetch.h"
#include "core/delivery/manifest.h"

namespace vtl::core::delivery {

/// Bytes of an install by where they came from.
struct InstallFigures {
    std::uint64_t reused = 0;      // put in place from data already on this disk
    std::uint64_t downloaded = 0;  // fetched from the source, each distinct chunk once
};

class Installer {
public:
    /// Called before a file is examined: its number counted from 1, the number of files, its path.
    using SurveyProgress = std::function<void(std::size_t i, std::size_t n, const std::string& path)>;
    /// Called after every chunk written, one call at a time and with no lock of the counters held:
    /// bytes done (more than in the call before) and in all, the chunk's file and the bytes per
    /// second since install began.
    using InstallProgress =
        std::function<void(std::uint64_t done, std::uint64_t total, const std::string& path, double rate)>;
    /// Called once the data on the disk has been examined, before the first chunk is fetched: what the
    /// install expects to reuse and to download.
    using InstallPlanned = std::function<void(const InstallFigures& expected)>;

    Installer(Manifest manifest, const std::filesystem::path& target,
              std::shared_ptr<const ChunkSource> source, std::size_t workers = 6);

    /// The file records that are missing or differ on disk, in manifest order, and the number of
    /// correct files. Throws Cancelled, or the file system's error for a file that cannot be read.
    std::pair<std::vector<FileRecord>, std::size_t> survey(const SurveyProgress& progress = {});

    /// Rebuilds every record of `todo` and returns their number. Files are started in list order; the
    /// first failure in list order is raised once the files in progress have ended. Throws ChunkError
    /// (a bad chunk, a file that cannot be put in place), Cancelled, FilesInUse after all other files
    /// are in place, or the source's and the file system's own errors. The ".part" files of an
    /// interrupted run are read for chunks they already hold; cleanup_parts afterwards removes the rest.
    std::size_t install(const std::vector<FileRecord>& todo, const InstallProgress& progress = {},
                        const InstallPlanned& planned = {});

    /// The bytes reused and downloaded by the last install, as far as it went.
    InstallFigures figures();

    /// Stops survey and install at their next file or chunk, and ends the chunk downloads in flight.
    /// Never undone.
    void cancel() noexcept { m_cancelled.set(); }

    const std::filesystem::path& target() const noexcept { return m_target; }

private:
    class Run;  // one install: its plan of chunk tasks and the workers that carry it out

    std::filesystem::path on_disk(const FileRecord& file) const;

    const Manifest m_manifest;
    const std::filesystem::path m_target;
    const std::shared_ptr<const ChunkSource> m_source;
    const std::size_t m_workers;
    const std::uint64_t m_cs;
    CancelFlag m_cancelled;

    std::mutex m_counter_mutex;
    std::uint64_t m_done_bytes = 0;
    std::uint64_t m_total_bytes = 0;
    double m_started = 0;  // seconds on the steady clock when install began
    std::vector<std::string> m_in_use;
    InstallFigures m_figures;

    std::mutex m_progress_mutex;  // taken before m_counter_mutex, never after
};

/// Deletes every file below `target`, at any depth, whose name ends in ".part" (exact case); a file
/// that cannot be deleted is skipped. Returns the number deleted. Never throws for a file or folder.
std::size_t cleanup_parts(const std::filesystem::path& target);

}  // namespace vtl::core::delivery
