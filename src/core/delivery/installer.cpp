// Survey and parallel install. Every file is assembled in a ".part" file beside its target, synced,
// and renamed over the target only after its whole digest has verified, so a game file is always
// either its old content or the verified new one, whenever the process stops.
#include "core/delivery/installer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <future>
#include <system_error>
#include <thread>
#include <utility>

#include "base/text.h"
#include "base/work_pool.h"
#include "platform/fs.h"
#include "platform/sha256.h"

namespace vtl::core::delivery {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view PART = ".part";
constexpr std::size_t SURVEY_EVERY = 100;
// Hashing is bound by the processor and the disk, not the network: a few threads are enough.
constexpr std::size_t MAX_SURVEY_THREADS = 4;
// Downloaded bytes go to the disk in writes of about this size: few system calls, and the bytes
// are copied while they are still in the processor's cache.
constexpr std::size_t WRITE_BLOCK = 256 * 1024;

double _now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::size_t _survey_threads(std::size_t workers) {
    const std::size_t cores = std::max<std::size_t>(1, std::thread::hardware_concurrency());
    return std::clamp<std::size_t>(std::min(workers, cores), 1, MAX_SURVEY_THREADS);
}

}  // namespace

Installer::Installer(Manifest manifest, const fs::path& target, std::shared_ptr<const ChunkSource> source,
                     std::size_t workers)
    : m_manifest(std::move(manifest)),
      m_target(fs::absolute(target)),
      m_source(std::move(source)),
      m_workers(std::max<std::size_t>(1, workers)),
      m_cs(m_manifest.chunk_size) {}

fs::path Installer::on_disk(const FileRecord& file) const { return file_below(m_target, file.path); }

std::pair<std::vector<FileRecord>, std::size_t> Installer::survey(const SurveyProgress& progress) {
    const std::vector<FileRecord>& files = m_manifest.files;
    const std::size_t n = files.size();
    const std::size_t threads = _survey_threads(m_workers);
    std::vector<char> needs_work(n, 0);
    // Files of the right size are hashed on the pool while the next ones are measured; outcomes are
    // settled in manifest order, so the first unreadable file is the one reported.
    std::deque<std::pair<std::size_t, std::future<std::string>>> hashing;
    const auto settle = [&](std::size_t keep) {
        while (hashing.size() > keep) {
            const std::size_t index = hashing.front().first;
            needs_work[index] = hashing.front().second.get() != files[index].sha256;
            hashing.pop_front();
        }
    };
    std::atomic<bool> abandoned{false};
    WorkPool pool(threads);
    try {
        for (std::size_t i = 0; i < n; ++i) {
            m_cancelled.check();
            const FileRecord& file = files[i];
            if (progress && (i % SURVEY_EVERY == 0 || i + 1 == n)) {
                settle(0);  // Progress is only reported once every earlier file has been judged.
                progress(i + 1, n, file.path);
            }
            const fs::path path = on_disk(file);
            std::error_code error;
            const std::uintmax_t size = fs::file_size(path, error);
            if (error || size != file.size) {
                needs_work[i] = 1;
                continue;
            }
            hashing.emplace_back(i, pool.submit([this, path, &abandoned]() -> std::string {
                if (abandoned.load()) return {};
                return file_sha256(path, &m_cancelled);
            }));
            settle(2 * threads);
        }
        settle(0);
    } catch (...) {
        abandoned.store(true);
        throw;
    }
    std::pair<std::vector<FileRecord>, std::size_t> out;
    for (std::size_t i = 0; i < n; ++i) {
        if (needs_work[i])
            out.first.push_back(files[i]);
        else
            ++out.second;
    }
    return out;
}

std::size_t Installer::install(const std::vector<FileRecord>& todo, const InstallProgress& progress) {
    {
        std::scoped_lock lock(m_counter_mutex);
        m_total_bytes = 0;
        for (const FileRecord& file : todo) m_total_bytes += file.size;
        m_done_bytes = 0;
        m_in_use.clear();
        m_started = _now();
    }
    std::atomic<bool> stop_starting{false};  // set once a failure has been collected
    std::vector<std::future<void>> outcomes;
    outcomes.reserve(todo.size());
    std::exception_ptr failure;
    {
        WorkPool pool(std::clamp<std::size_t>(todo.size(), 1, m_workers));
        for (const FileRecord& file : todo)
            outcomes.push_back(pool.submit([this, &file, &progress, &stop_starting] {
                m_cancelled.check();
                if (stop_starting.load()) return;
                if (!install_file(file, progress)) {
                    std::scoped_lock lock(m_counter_mutex);
                    m_in_use.push_back(file.path);
                }
            }));
        for (std::future<void>& outcome : outcomes) {
            try {
                outcome.get();
            } catch (...) {
                failure = std::current_exception();
                stop_starting.store(true);
                break;
            }
        }
    }  // The pool lets the files already in progress run to their end.
    if (failure) std::rethrow_exception(failure);
    std::vector<std::string> in_use;
    {
        std::scoped_lock lock(m_counter_mutex);
        in_use = m_in_use;
    }
    if (!in_use.empty()) throw FilesInUse(std::move(in_use));
    return todo.size();
}

// Assembles one file and puts it in place. Returns false when a running program holds the target.
bool Installer::install_file(const FileRecord& file, const InstallProgress& progress) {
    const fs::path final_path = on_disk(file);
    fs::create_directories(final_path.parent_path());
    fs::path part = final_path;
    part += std::string(PART);
    // A file of one chunk is that chunk, whose digest is verified on its own: no second pass over it.
    const bool one_chunk = file.chunks.size() == 1;
    platform::Sha256 whole;
    platform::Sha256 piece;
    // Blocks are hashed and gathered for the disk as they arrive, while still in the processor's
    // cache; a chunk is never held whole in memory.
    std::string pending;
    pending.reserve(WRITE_BLOCK);
    {
        platform::OutputFile out(part);
        std::uint64_t verified = 0;  // bytes of the chunks before this one, all written
        for (std::size_t i = 0; i < file.chunks.size(); ++i) {
            m_cancelled.check();
            const std::uint64_t expected = chunk_length(file.size, m_cs, i);
            const auto bad_chunk = [&] {
                return ChunkError(file.path + ": chunk " + std::to_string(i) + " failed verification");
            };
            std::uint64_t received = 0;
            bool written = false;  // whether some of this chunk has reached the file
            const platform::Sha256 whole_before = one_chunk ? platform::Sha256() : whole;
            m_source->get_blocks(
                file.chunks[i],
                [&](std::string_view block) {
                    received += block.size();
                    if (received > expected) throw bad_chunk();  // No need to read the rest of it.
                    piece.update(block);
                    if (!one_chunk) whole.update(block);
                    if (pending.size() + block.size() > WRITE_BLOCK) {
                        out.write(pending);
                        pending.clear();
                        written = true;
                    }
                    if (block.size() >= WRITE_BLOCK) {
                        out.write(block);
                        written = true;
                    } else {
                        pending.append(block);
                    }
                },
                [&] {  // The download starts over: step back to where the chunk began.
                    received = 0;
                    piece = platform::Sha256();
                    if (!one_chunk) whole = whole_before;
                    pending.clear();
                    if (std::exchange(written, false)) out.truncate(verified);
                });
            if (received != expected || platform::to_hex(piece.finish()) != file.chunks[i]) throw bad_chunk();
            out.write(pending);
            pending.clear();
            verified += expected;
            {
                // Counting and reporting in one row keeps the reported counts rising; the counter lock
                // itself is let go before the call, so the callback may take locks of its own.
                std::scoped_lock order(m_progress_mutex);
                std::uint64_t done = 0, total = 0;
                double started = 0;
                {
                    std::scoped_lock lock(m_counter_mutex);
                    m_done_bytes += expected;
                    done = m_done_bytes;
                    total = m_total_bytes;
                    started = m_started;
                }
                if (progress)
                    progress(done, total, file.path,
                             static_cast<double>(done) / std::max(0.001, _now() - started));
            }
        }
        out.sync_and_close();
    }
    // The whole-file digest comes from the bytes written, not a re-read.
    const std::string assembled = one_chunk ? file.chunks[0] : platform::to_hex(whole.finish());
    if (assembled != file.sha256) {
        std::error_code ignored;
        fs::remove(part, ignored);
        throw ChunkError(file.path + ": assembled file does not match the manifest");
    }
    try {
        platform::replace_file(part, final_path);
    } catch (const std::system_error& e) {
        std::error_code ignored;
        fs::remove(part, ignored);
        if (!platform::is_refusal(e.code())) throw;
        if (fs::is_directory(final_path, ignored))
            throw ChunkError(
                file.path +
                ": a folder with that name is in the way. Move it out of the game folder, then try "
                "again.");
        if (platform::is_read_only(final_path))
            throw ChunkError(file.path +
                             ": the file is marked read-only. Clear that in its Properties, then try again.");
        return false;
    }
    return true;
}

std::size_t cleanup_parts(const fs::path& target) {
    std::size_t removed = 0;
    std::error_code error;
    fs::recursive_directory_iterator it(target, fs::directory_options::skip_permission_denied, error);
    for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
        const std::string name = utf8_of(it->path().filename());
        if (name.size() < PART.size() || name.compare(name.size() - PART.size(), PART.size(), PART) != 0)
            continue;
        std::error_code status_error;
        if (it->is_directory(status_error)) continue;
        std::error_code remove_error;
        if (fs::remove(it->path(), remove_error)) ++removed;
    }
    return removed;
}

}  // namespace vtl::core::delivery
