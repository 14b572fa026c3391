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
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/cancel.h"
#include "core/delivery/fetch.h"
#include "core/delivery/manifest.h"
#include "core/delivery/verified.h"

namespace vtl::core::delivery {

/// Bytes of an install by where they came from.
struct InstallFigures {
    std::uint64_t reused = 0;      // put in place from data already on this disk
    std::uint64_t downloaded = 0;  // fetched from the source, each distinct chunk once
};

/// How a survey tells that a file of the right size holds the right bytes.
enum class SurveyMode {
    Full,   // reads every byte of it, and writes the record of what was verified anew
    Quick,  // trusts the record of what was verified where the file's stamp still matches; reads the rest
};

/// What the last survey did with the files of the right size.
struct SurveyFigures {
    std::size_t trusted = 0;          // vouched for by the record, not read
    std::vector<std::string> hashed;  // read, in manifest order
};

/// Progress is reported at least this often while bytes arrive.
inline constexpr double PROGRESS_EVERY = 0.1;
/// The rate is measured over about this many seconds.
inline constexpr double RATE_WINDOW = 5.0;

class Installer {
public:
    /// Called before a file is examined: its number counted from 1, the number of files, its path.
    using SurveyProgress = std::function<void(std::size_t i, std::size_t n, const std::string& path)>;
    /// Called as bytes arrive (at least every PROGRESS_EVERY while they do) and after every chunk put in
    /// place, one call at a time and with no lock of the counters held: bytes done (more than in the call
    /// before) and in all, the chunk's file and the bytes per second over the last few seconds.
    using InstallProgress =
        std::function<void(std::uint64_t done, std::uint64_t total, const std::string& path, double rate)>;
    /// Called once the data on the disk has been examined, before the first chunk is fetched: what the
    /// install expects to reuse and to download.
    using InstallPlanned = std::function<void(const InstallFigures& expected)>;

    Installer(Manifest manifest, const std::filesystem::path& target,
              std::shared_ptr<const ChunkSource> source, std::size_t workers = 6);

    /// The file records that are missing or differ on disk, in manifest order, and the number of
    /// correct files. Every file read and found correct is entered in the record of what was verified,
    /// which is written at the end. Throws Cancelled, or the file system's error for a file that cannot
    /// be read.
    std::pair<std::vector<FileRecord>, std::size_t> survey(const SurveyProgress& progress = {},
                                                           SurveyMode mode = SurveyMode::Full);

    /// What the last survey read and what it trusted.
    SurveyFigures survey_figures();

    /// Rebuilds every record of `todo` and returns their number. Files are started in list order; the
    /// first failure in list order is raised once the files in progress have ended. Throws ChunkError
    /// (a bad chunk, a file that cannot be put in place), Cancelled, FilesInUse after all other files
    /// are in place, or the source's and the file system's own errors. The ".part" files of an
    /// interrupted run are read for chunks they already hold; cleanup_parts afterwards removes the rest.
    /// The record of what was verified loses the files of `todo` before any is touched and gains each
    /// one as it is put in place; it is written before and after, however the install ends.
    std::size_t install(const std::vector<FileRecord>& todo, const InstallProgress& progress = {},
                        const InstallPlanned& planned = {});

    /// What install(todo) would reuse and download, from a look at the disk that changes nothing
    /// (the files' chunks are read, as install reads them). Throws Cancelled.
    InstallFigures expect(const std::vector<FileRecord>& todo);

    /// The bytes reused and downloaded by the last install, as far as it went.
    InstallFigures figures();

    /// Stops survey and install at their next file or chunk, and ends the chunk downloads in flight.
    /// Never undone.
    void cancel() noexcept { m_cancelled.set(); }

    const std::filesystem::path& target() const noexcept { return m_target; }

private:
    class Run;  // one install: its plan of chunk tasks and the workers that carry it out

    std::filesystem::path on_disk(const FileRecord& file) const;
    /// Writes m_verified; a record that cannot be written only means more reading next time.
    void save_record() noexcept;
    /// Enters a file that was just put in place with its verified bytes.
    void record_placed(const FileRecord& file, const std::filesystem::path& path);
    /// The bytes per second over the last few seconds; under m_counter_mutex.
    double rate_now(double now);

    const Manifest m_manifest;
    const std::filesystem::path m_target;
    const std::shared_ptr<const ChunkSource> m_source;
    const std::size_t m_workers;
    const std::uint64_t m_cs;
    CancelFlag m_cancelled;

    std::mutex m_counter_mutex;
    std::uint64_t m_done_bytes = 0;
    std::uint64_t m_total_bytes = 0;
    std::vector<std::string> m_in_use;
    InstallFigures m_figures;
    // (seconds on the steady clock, bytes done) now and then, the oldest a few seconds back
    std::deque<std::pair<double, std::uint64_t>> m_samples;
    double m_reported = 0;  // when the progress callback was last called
    Verified m_verified;    // what is known to be verified in the folder; m_counter_mutex while installing
    bool m_record_read = false;  // m_verified has been read from the disk, or made by a survey
    SurveyFigures m_survey;
    // What the record of what was verified says of the files the last quick survey found needing work
    // whose stamps still matched: their chunks as they stand. Read by install's planning.
    std::map<std::string, VerifiedFile> m_prior;

    std::mutex m_progress_mutex;  // taken before m_counter_mutex, never after
};

/// Deletes the assembly file "{path}.part" of each of `files` in `target`, where one is there, and nothing
/// else: never a folder, never through a link on the way. One that cannot be deleted is skipped. Returns
/// the number deleted. Never throws for a file or folder.
std::size_t cleanup_parts(const std::filesystem::path& target, const std::vector<FileRecord>& files);

}  // namespace vtl::core::delivery
