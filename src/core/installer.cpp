// Survey and parallel install. Every file is assembled in a ".part" file beside its target, synced,
// and renamed over the target only after its whole digest has verified, so a game file is always
// either its old content or the verified new one, whenever the process stops.
#include "core/installer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <future>
#include <system_error>
#include <thread>

#include "core/work_pool.h"
#include "platform/fs.h"
#include "platform/sha256.h"

namespace vtl::core {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view PART = ".part";
constexpr std::size_t SURVEY_EVERY = 100;
// Hashing is bound by the processor and the disk, not the network: a few threads are enough.
constexpr std::size_t MAX_SURVEY_THREADS = 4;

double _now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void _check_path(const FileRecord& file) {
    if (!is_safe_path(file.path))
        throw ManifestError("the path \"" + file.path + "\" leaves the install folder");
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

fs::path Installer::_on_disk(const FileRecord& file) const {
    _check_path(file);
    return m_target / fs::path(file.path).make_preferred();
}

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
            const fs::path path = _on_disk(file);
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
                if (!_install_file(file, progress)) {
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
bool Installer::_install_file(const FileRecord& file, const InstallProgress& progress) {
    const fs::path final_path = _on_disk(file);
    fs::create_directories(final_path.parent_path());
    fs::path part = final_path;
    part += std::string(PART);
    platform::Sha256 whole;
    {
        platform::OutputFile out(part);
        for (std::size_t i = 0; i < file.chunks.size(); ++i) {
            m_cancelled.check();
            const std::uint64_t expected = chunk_length(file.size, m_cs, i);
            const std::string chunk = m_source->get(file.chunks[i]);
            if (chunk.size() != expected || sha256(chunk) != file.chunks[i])
                throw ChunkError(file.path + ": chunk " + std::to_string(i) + " failed verification");
            out.write(chunk);
            whole.update(chunk);  // The whole-file digest comes from the bytes written, not a re-read.
            std::scoped_lock lock(m_counter_mutex);
            m_done_bytes += chunk.size();
            if (progress)
                progress(m_done_bytes, m_total_bytes, file.path,
                         static_cast<double>(m_done_bytes) / std::max(0.001, _now() - m_started));
        }
        out.sync_and_close();
    }
    if (platform::to_hex(whole.finish()) != file.sha256) {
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
        const std::string name = it->path().filename().string();
        if (name.size() < PART.size() || name.compare(name.size() - PART.size(), PART.size(), PART) != 0)
            continue;
        std::error_code status_error;
        if (it->is_directory(status_error)) continue;
        std::error_code remove_error;
        if (fs::remove(it->path(), remove_error)) ++removed;
    }
    return removed;
}

}  // namespace vtl::core
