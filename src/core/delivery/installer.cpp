// Survey and parallel install. Every file is assembled in a ".part" file beside its target, synced,
// and renamed over the target only after its whole digest has verified, so a game file is always
// either its old content or the verified new one, whenever the process stops. A ".part" left by a
// process that stopped is read again by the next install for the chunks it already holds.
#include "core/delivery/installer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <fstream>
#include <future>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/text.h"
#include "base/work_pool.h"
#include "platform/fs.h"
#include "platform/names.h"
#include "platform/sha256.h"
#include "platform/tree.h"

namespace vtl::core::delivery {
namespace {

// What the player can do about a chunk the realm's server lacks or sends damaged.
constexpr std::string_view RETRY_LATER = "Try again in a few minutes; if it keeps failing, tell the realm.";

namespace fs = std::filesystem;

constexpr std::string_view PART = ".part";
constexpr std::size_t SURVEY_EVERY = 100;
// Hashing is bound by the processor and the disk, not the network: a few threads are enough.
constexpr std::size_t MAX_SURVEY_THREADS = 4;
// The file's whole digest reads its chunks back from the ".part" in pieces of this size.
constexpr std::uint64_t READ_BACK = 1 << 20;
// Local copies remembered per chunk: a chunk repeated all through an old file needs only a spare.
constexpr std::size_t MAX_ORIGINS = 2;

double _now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::size_t _survey_threads(std::size_t workers) {
    const std::size_t cores = std::max<std::size_t>(1, std::thread::hardware_concurrency());
    return std::clamp<std::size_t>(std::min(workers, cores), 1, MAX_SURVEY_THREADS);
}

// The sentence for a file of the game folder that the survey could not read, by what the system said.
UnreadableFile _unreadable(const std::string& path, const std::system_error& e) {
    const std::string file = path + " in the game folder";
    if (platform::is_in_use(e.code()))
        return UnreadableFile(file +
                              " cannot be read because another program is using it. Close the program "
                              "that uses it, then try again.");
    if (platform::is_access_denied(e.code()))
        return UnreadableFile(file +
                              " cannot be read with your account. Give your account access to it, "
                              "then try again.");
    return UnreadableFile(file +
                          " could not be read: the disk reported a fault. Check the disk that holds "
                          "the game, then try again.");
}

}  // namespace

Installer::Installer(Manifest manifest, const fs::path& target, std::shared_ptr<const ChunkSource> source,
                     std::size_t workers)
    : m_manifest(std::move(manifest)),
      m_target(fs::absolute(target)),
      m_source(std::move(source)),
      m_workers(std::max<std::size_t>(1, workers)),
      m_cs(m_manifest.chunk_size) {}

// The client finds its files whatever their letter case (Windows, or Wine on Linux), so an existing
// "data/common.MPQ" is the file to check and to rebuild, never a reason to make a second "Data".
fs::path Installer::on_disk(const FileRecord& file) const {
    const fs::path path = file_below(m_target, file.path);  // Throws for a path that leaves the folder.
    return platform::any_case(m_target, path.lexically_relative(m_target));
}

std::pair<std::vector<FileRecord>, std::size_t> Installer::survey(const SurveyProgress& progress,
                                                                  SurveyMode mode) {
    const std::vector<FileRecord>& files = m_manifest.files;
    const std::size_t n = files.size();
    const std::size_t threads = _survey_threads(m_workers);
    // A full survey trusts nothing: the record it leaves holds only what it read itself.
    const Verified known = mode == SurveyMode::Quick ? load_verified(m_target) : Verified{m_target, m_cs, {}};
    Verified found{known.folder, m_cs, {}};
    std::map<std::string, VerifiedFile> prior;  // what the record knows of files that need work
    SurveyFigures figures;
    std::vector<char> needs_work(n, 0);
    // A file read counts as verified only when its stamp is the same after the read as before it, so
    // a change made while it was read is never recorded as verified.
    struct Read {
        std::string digest;
        std::optional<platform::FileStamp> after;
    };
    std::vector<std::optional<platform::FileStamp>> before(n);
    // Files of the right size are hashed on the pool while the next ones are measured; outcomes are
    // settled in manifest order, so the first unreadable file is the one reported.
    std::deque<std::pair<std::size_t, std::future<Read>>> hashing;
    const auto settle = [&](std::size_t keep) {
        while (hashing.size() > keep) {
            const std::size_t index = hashing.front().first;
            Read read;
            try {
                read = hashing.front().second.get();
            } catch (const std::system_error& e) {
                hashing.pop_front();
                throw _unreadable(files[index].path, e);
            }
            hashing.pop_front();
            const FileRecord& file = files[index];
            needs_work[index] = read.digest != file.sha256;
            if (!needs_work[index] && read.after == before[index])
                found.files[file.path] = {file.sha256, *read.after, file.chunks};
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
            before[i] = platform::file_stamp(path);
            // A file that needs work and still is what the record says keeps its chunks there for the
            // install, which need not read it to find them.
            if (const auto it = known.files.find(file.path); it != known.files.end() && before[i] &&
                                                             it->second.stamp == *before[i] &&
                                                             known.chunk_size == m_cs)
                prior[file.path] = it->second;
            if (!before[i] || before[i]->size != file.size) {
                needs_work[i] = 1;
                continue;
            }
            if (vouches(known, file, before[i])) {
                found.files[file.path] = {file.sha256, *before[i], file.chunks};
                ++figures.trusted;
                continue;
            }
            figures.hashed.push_back(file.path);
            hashing.emplace_back(i, pool.submit([this, path, &abandoned]() -> Read {
                if (abandoned.load()) return {};
                Read read;
                read.digest = file_sha256(path, &m_cancelled);
                read.after = platform::file_stamp(path);
                return read;
            }));
            settle(2 * threads);
        }
        settle(0);
    } catch (...) {
        abandoned.store(true);
        throw;
    }
    {
        std::scoped_lock lock(m_counter_mutex);
        // Kept in the record too: its claims hold, and the manifest's digest keeps them from vouching.
        for (const auto& [path, entry] : prior) found.files.emplace(path, entry);
        m_verified = std::move(found);
        m_record_read = true;
        m_prior = std::move(prior);
        m_survey = std::move(figures);
    }
    save_record();
    std::pair<std::vector<FileRecord>, std::size_t> out;
    for (std::size_t i = 0; i < n; ++i) {
        if (needs_work[i])
            out.first.push_back(files[i]);
        else
            ++out.second;
    }
    return out;
}

SurveyFigures Installer::survey_figures() {
    std::scoped_lock lock(m_counter_mutex);
    return m_survey;
}

void Installer::save_record() noexcept {
    try {
        Verified record;
        {
            std::scoped_lock lock(m_counter_mutex);
            record = m_verified;
        }
        save_verified(record);
    } catch (...) {
        // The record is a shortcut: one that stays as it was, or is missing, only means more reading.
    }
}

void Installer::record_placed(const FileRecord& file, const fs::path& path) {
    const std::optional<platform::FileStamp> stamp = platform::file_stamp(path);
    if (!stamp || stamp->size != file.size) return;
    std::scoped_lock lock(m_counter_mutex);
    m_verified.files[file.path] = {file.sha256, *stamp, file.chunks};
}

// ---- Install ----
//
// An install runs in two steps. Planning reads what the disk already holds for every file of `todo`:
// the ".part" of an interrupted run (a chunk found at its own offset stays where it is) and the old
// file (a chunk the new file needs is noted as a local copy). Every other chunk of every file is a
// slot to fill. Slots are grouped into tasks, one task per distinct chunk digest, holding every slot
// that digest fills and the local copies of it; a task is numbered by its first slot, so tasks come
// in list order of files and chunk order within a file. Executing is a queue of those tasks (and of
// files with nothing to fill) that `workers` threads take from the front: a task reads a local copy
// that still verifies, else fetches the chunk, writing it into its first slot as it arrives, and
// writes the bytes into the other slots, then goes back to the queue. A file of one chunk is finished by the
// worker that placed it; a larger file's whole digest is fed on a few digest threads, which read its chunks
// back in order as they land, so the workers' connections do not wait for it, and the digest thread that
// feeds its last chunk finishes it. Finishing a file: it is synced, checked against its whole digest and
// renamed over its target.

class Installer::Run {
public:
    Run(Installer& owner, const std::vector<FileRecord>& todo, const InstallProgress& progress)
        : m_owner(owner), m_cs(owner.m_cs), m_progress(progress) {
        for (const FileRecord& record : todo) {
            File& file = m_files.emplace_back();
            file.record = &record;
            file.final_path = owner.on_disk(record);  // Throws for a path that leaves the folder.
            file.part = file.final_path;
            file.part += std::string(PART);
        }
    }

    void plan();
    InstallFigures expected() const { return m_expected; }
    void execute();
    /// Raises the first failure in list order, else FilesInUse when files were held.
    void raise_outcome();

private:
    static constexpr std::size_t NONE = static_cast<std::size_t>(-1);

    struct Slot {
        std::size_t file;
        std::size_t chunk;
    };
    struct Origin {  // a place on the disk where a copy of a chunk was seen
        fs::path path;
        std::uint64_t offset;
    };
    struct Task {
        std::string digest;
        std::uint64_t length = 0;
        std::vector<Slot> slots;      // in list order
        std::vector<Origin> origins;  // tried in order before the source
    };
    struct Item {  // a task, or a file that has nothing left to fill and only needs finishing
        bool is_task;
        std::size_t index;
    };
    struct File {
        const FileRecord* record = nullptr;
        fs::path final_path;
        fs::path part;
        std::size_t slots = 0;       // chunks to be filled by tasks
        bool started = false;        // a task writing into it has been taken; under m_queue_mutex
        bool failed = false;         // under m_queue_mutex
        std::exception_ptr failure;  // under m_queue_mutex
        std::mutex mutex;            // guards the fields below
        std::unique_ptr<platform::AssemblyFile> out;
        std::vector<char> placed;  // per chunk: its bytes are in the ".part"
        std::size_t hashed = 0;    // chunks fed into `whole`, from the first
        bool hashing = false;      // a digest thread has the file in hand
        platform::Sha256 whole;
    };
    // What a file's old bytes offer: chunks already at their offset in the ".part", copies of others.
    struct Scan {
        std::vector<char> in_place;
        std::vector<std::pair<std::string, Origin>> copies;
    };

    Scan scan(const File& file) const;
    void work();
    std::vector<std::size_t> files_of(const Item& item) const;
    void run_task(const Task& task, std::string& buffer);
    bool read_copy(const Origin& origin, const Task& task, std::string& buffer) const;
    std::uint64_t fetch(const Task& task, platform::AssemblyFile& out);
    bool has_failed(std::size_t index);
    void place(const Slot& slot, std::string_view bytes, bool local);
    void settle(const Slot& slot, std::uint64_t bytes, bool local);
    void landed(std::size_t index, std::size_t chunk);
    void feed(std::size_t index);
    void finish_or_fail(std::size_t index);
    void hash_back(File& file, std::size_t k);
    void finish(File& file);
    void fail(const std::vector<std::size_t>& files, const std::exception_ptr& failure);
    platform::AssemblyFile& assembly(File& file);
    void count(const File& file, std::uint64_t bytes, bool local, bool arriving = false);

    Installer& m_owner;
    const std::uint64_t m_cs;
    const InstallProgress& m_progress;
    std::deque<File> m_files;  // todo's files in list order; a deque, as a File cannot move
    std::vector<Task> m_tasks;
    std::vector<Item> m_items;
    InstallFigures m_expected;

    WorkPool* m_digests = nullptr;  // the digest threads, while execute() runs
    std::mutex m_queue_mutex;       // guards m_next, m_stopping and the files' started and failed
    std::size_t m_next = 0;
    bool m_stopping = false;  // a file has failed: no further file is begun
};

namespace {

// Calls `on_chunk(index, digest, length)` for the chunks of the plain file at `path`, as far as it can
// be read: a missing or unreadable file, or a read error part way, simply ends the list.
void _each_chunk(const fs::path& path, std::uint64_t cs, const CancelFlag& cancel,
                 const std::function<void(std::size_t, const std::string&, std::uint64_t)>& on_chunk) {
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(path, error))) return;
    std::ifstream in(path, std::ios::binary);
    std::string block(static_cast<std::size_t>(cs), '\0');
    for (std::size_t i = 0; in; ++i) {
        cancel.check();
        in.read(block.data(), static_cast<std::streamsize>(cs));
        const std::streamsize got = in.gcount();
        if (got <= 0) return;
        on_chunk(i, sha256(std::string_view(block.data(), static_cast<std::size_t>(got))),
                 static_cast<std::uint64_t>(got));
    }
}

}  // namespace

Installer::Run::Scan Installer::Run::scan(const File& file) const {
    const FileRecord& record = *file.record;
    Scan out;
    out.in_place.assign(record.chunks.size(), 0);
    if (record.chunks.empty()) return out;
    _each_chunk(file.part, m_cs, m_owner.m_cancelled,
                [&](std::size_t i, const std::string& digest, auto length) {
                    if (i < record.chunks.size() && length == chunk_length(record.size, m_cs, i) &&
                        digest == record.chunks[i])
                        out.in_place[i] = 1;
                });
    if (std::find(out.in_place.begin(), out.in_place.end(), 0) == out.in_place.end()) return out;
    // Only chunks this file still has to fill: its task then waits for the copy, so the old file stays
    // in place until the copy has been read.
    std::unordered_set<std::string_view> needed;
    for (std::size_t i = 0; i < record.chunks.size(); ++i)
        if (!out.in_place[i]) needed.insert(record.chunks[i]);
    // The record of what was verified knows the chunks of an old file it still vouches for: no read
    // is needed to find them, and each copy is checked by its digest when it is used.
    if (const auto it = m_owner.m_prior.find(record.path);
        it != m_owner.m_prior.end() && platform::file_stamp(file.final_path) == it->second.stamp) {
        for (std::size_t i = 0; i < it->second.chunks.size(); ++i)
            if (needed.count(it->second.chunks[i]))
                out.copies.emplace_back(it->second.chunks[i], Origin{file.final_path, i * m_cs});
        return out;
    }
    _each_chunk(file.final_path, m_cs, m_owner.m_cancelled,
                [&](std::size_t i, const std::string& digest, auto) {
                    if (needed.count(digest))
                        out.copies.emplace_back(digest, Origin{file.final_path, i * m_cs});
                });
    return out;
}

void Installer::Run::plan() {
    // Only files that differ are here, so only they are read a second time; reading is spread over a
    // few threads as in the survey.
    std::vector<Scan> scans;
    {
        WorkPool pool(_survey_threads(m_owner.m_workers));
        std::vector<std::future<Scan>> pending;
        for (const File& file : m_files) pending.push_back(pool.submit([this, &file] { return scan(file); }));
        for (std::future<Scan>& one : pending) scans.push_back(one.get());
    }
    std::unordered_map<std::string, std::size_t> task_of;
    std::uint64_t in_place_bytes = 0;
    for (std::size_t f = 0; f < m_files.size(); ++f) {
        File& file = m_files[f];
        const FileRecord& record = *file.record;
        file.placed = scans[f].in_place;
        for (std::size_t i = 0; i < record.chunks.size(); ++i) {
            const std::uint64_t length = chunk_length(record.size, m_cs, i);
            if (file.placed[i]) {
                in_place_bytes += length;
                continue;
            }
            ++file.slots;
            const auto [it, fresh] = task_of.try_emplace(record.chunks[i], m_tasks.size());
            if (fresh) {
                m_items.push_back({true, m_tasks.size()});
                m_tasks.push_back({record.chunks[i], length, {}, {}});
            }
            m_tasks[it->second].slots.push_back({f, i});
        }
        if (file.slots == 0) m_items.push_back({false, f});
    }
    for (Scan& scan : scans)
        for (auto& [digest, origin] : scan.copies)
            if (const auto it = task_of.find(digest);
                it != task_of.end() && m_tasks[it->second].origins.size() < MAX_ORIGINS)
                m_tasks[it->second].origins.push_back(std::move(origin));
    m_expected.reused = in_place_bytes;
    for (const Task& task : m_tasks) {
        if (task.origins.empty())
            m_expected.downloaded += task.length;
        else
            m_expected.reused += task.length * task.slots.size();
    }
    std::scoped_lock lock(m_owner.m_counter_mutex);
    m_owner.m_done_bytes += in_place_bytes;
    m_owner.m_figures.reused += in_place_bytes;
}

void Installer::Run::execute() {
    // Declared first, so it is destroyed last: its destructor lets every digest that was asked for
    // run to its end after the workers have ended.
    WorkPool digests(_survey_threads(m_owner.m_workers));
    m_digests = &digests;
    const std::size_t threads = std::clamp<std::size_t>(m_items.size(), 1, m_owner.m_workers);
    std::vector<std::thread> workers;
    workers.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) workers.emplace_back([this] { work(); });
    for (std::thread& worker : workers) worker.join();
}

std::vector<std::size_t> Installer::Run::files_of(const Item& item) const {
    if (!item.is_task) return {item.index};
    std::vector<std::size_t> files;
    for (const Slot& slot : m_tasks[item.index].slots)
        if (files.empty() || files.back() != slot.file) files.push_back(slot.file);
    return files;
}

// One worker: takes items from the front of the queue until it is empty. After a failure, an item is
// still taken when it writes into a file in progress that has not failed, so those files run to their
// end; items that would begin a new file are passed over.
void Installer::Run::work() {
    std::string buffer;  // a local copy, or a chunk that several slots need; at most one chunk
    for (;;) {
        std::vector<std::size_t> files;
        std::size_t at = NONE;
        {
            std::scoped_lock lock(m_queue_mutex);
            for (; m_next < m_items.size() && at == NONE; ++m_next) {
                files = files_of(m_items[m_next]);
                const bool wanted = std::any_of(files.begin(), files.end(), [&](std::size_t f) {
                    return !m_files[f].failed && (m_files[f].started || !m_stopping);
                });
                if (!wanted) continue;
                for (std::size_t f : files) m_files[f].started = true;
                at = m_next;
            }
        }
        if (at == NONE) return;
        try {
            m_owner.m_cancelled.check();
            const Item& item = m_items[at];
            if (item.is_task)
                run_task(m_tasks[item.index], buffer);
            else
                landed(item.index, NONE);
        } catch (...) {
            fail(files, std::current_exception());
        }
    }
}

void Installer::Run::run_task(const Task& task, std::string& buffer) {
    const Slot& first = task.slots.front();
    platform::AssemblyFile& out = assembly(m_files[first.file]);  // It exists from the file's first task on.
    bool local = false;
    for (const Origin& origin : task.origins)
        if ((local = read_copy(origin, task, buffer))) break;
    if (local) {
        for (const Slot& slot : task.slots) place(slot, buffer, true);
        return;
    }
    const std::uint64_t counted = fetch(task, out);
    if (task.slots.size() > 1) {
        // The other slots take the verified bytes from the first, still in the system's cache. They
        // are read before the first slot is settled: its file may be finished, and closed, from then on.
        buffer = out.read_at(first.chunk * m_cs, static_cast<std::size_t>(task.length));
        if (buffer.size() != task.length)
            throw ChunkError(m_files[first.file].record->path + ": the assembly file came back short");
    }
    settle(first, task.length - counted, false);
    for (std::size_t i = 1; i < task.slots.size(); ++i) place(task.slots[i], buffer, false);
}

// A local copy counts only when it still has the chunk's length and digest: a file that changed or
// cannot be read since it was examined is simply not used.
bool Installer::Run::read_copy(const Origin& origin, const Task& task, std::string& buffer) const {
    std::ifstream in(origin.path, std::ios::binary);
    if (!in.seekg(static_cast<std::streamoff>(origin.offset))) return false;
    buffer.resize(static_cast<std::size_t>(task.length));
    in.read(buffer.data(), static_cast<std::streamsize>(task.length));
    return in.gcount() == static_cast<std::streamsize>(task.length) && sha256(buffer) == task.digest;
}

// Fetches the chunk straight into its first slot: blocks are hashed as they arrive, while still in the
// processor's cache, and written at once, so the chunk is in place when its last block is in and the
// connection goes on to the next chunk without waiting. Nothing is ever written past the chunk's end.
// Until the digest has verified, the slot's bytes count for nothing: a chunk that fails leaves bytes
// that the file's whole digest, and a later run's look at the ".part", both refuse. The bar moves as
// the bytes arrive, though: they are counted as done once, however often the download starts over, and
// the count is returned.
std::uint64_t Installer::Run::fetch(const Task& task, platform::AssemblyFile& out) {
    const Slot& first = task.slots.front();
    const std::string& path = m_files[first.file].record->path;
    const std::string where = path + " (version " + m_owner.m_manifest.version + ", chunk " +
                              std::to_string(first.chunk) + " " + task.digest.substr(0, 12) + ")";
    const auto bad_chunk = [&] {
        return ChunkError("Part of " + where + " arrived damaged from the realm's download server. " +
                          std::string(RETRY_LATER));
    };
    const std::uint64_t start = first.chunk * m_cs;
    std::uint64_t got = 0;
    std::uint64_t counted = 0;
    platform::Sha256 piece;
    try {
        m_owner.m_source->get_blocks(
            task.digest,
            [&](std::string_view block) {
                if (block.size() > task.length - got) throw bad_chunk();  // No need to read the rest.
                piece.update(block);
                out.write_at(start + got, block);
                got += block.size();
                // The block that completes the chunk is counted once it is in place, with its call.
                if (got > counted && got < task.length) {
                    count(m_files[first.file], got - counted, false, true);
                    counted = got;
                }
            },
            [&] {  // The download starts over.
                got = 0;
                piece = platform::Sha256();
            },
            m_owner.m_cancelled);
    } catch (const ChunkUnavailable& e) {
        if (!e.proxy().empty())
            throw ChunkError(
                "The proxy " + e.proxy() + " did not pass the download of " + path +
                " on to the realm's download server. Check the proxy in Settings, then try again.");
        if (e.answered())
            throw ChunkError("The realm's download server is missing part of " + where + ". " +
                             std::string(RETRY_LATER));
        throw ChunkError("The realm's download server cannot be reached, so " + path +
                         " could not be downloaded. Check your internet connection, then try again.");
    }
    if (got != task.length || platform::to_hex(piece.finish()) != task.digest) throw bad_chunk();
    out.write_back(start, task.length);
    std::scoped_lock lock(m_owner.m_counter_mutex);
    m_owner.m_figures.downloaded += task.length;
    return counted;
}

platform::AssemblyFile& Installer::Run::assembly(File& file) {
    std::scoped_lock lock(file.mutex);
    if (!file.out) {
        fs::create_directories(file.final_path.parent_path());
        file.out = std::make_unique<platform::AssemblyFile>(file.part);
    }
    return *file.out;
}

bool Installer::Run::has_failed(std::size_t index) {
    std::scoped_lock lock(m_queue_mutex);
    return m_files[index].failed;
}

void Installer::Run::place(const Slot& slot, std::string_view bytes, bool local) {
    if (has_failed(slot.file)) return;
    platform::AssemblyFile& out = assembly(m_files[slot.file]);
    out.write_at(slot.chunk * m_cs, bytes);
    out.write_back(slot.chunk * m_cs, bytes.size());
    settle(slot, bytes.size(), local);
}

// A slot's bytes are in place: counted, and the file moves on.
void Installer::Run::settle(const Slot& slot, std::uint64_t bytes, bool local) {
    if (has_failed(slot.file)) return;
    count(m_files[slot.file], bytes, local);
    landed(slot.file, slot.chunk);
}

// Counting and reporting in one row keeps the reported counts rising; the counter lock itself is let
// go before the call, so the callback may take locks of its own. Bytes still arriving are reported
// every PROGRESS_EVERY at most; a chunk put in place always is.
void Installer::Run::count(const File& file, std::uint64_t bytes, bool local, bool arriving) {
    std::scoped_lock order(m_owner.m_progress_mutex);
    const double now = _now();
    std::uint64_t done = 0, total = 0;
    double rate = 0;
    {
        std::scoped_lock lock(m_owner.m_counter_mutex);
        m_owner.m_done_bytes += bytes;
        if (local) m_owner.m_figures.reused += bytes;
        done = m_owner.m_done_bytes;
        total = m_owner.m_total_bytes;
        rate = m_owner.rate_now(now);
        if (arriving && now - m_owner.m_reported < PROGRESS_EVERY) return;
        m_owner.m_reported = now;
    }
    if (m_progress) m_progress(done, total, file.record->path, rate);
}

// Marks `chunk` (NONE: no chunk) of the file as placed. A file of one chunk (or none) is finished
// here: its digest is its chunk's, verified when it arrived. A larger file is handed to the digest
// threads when the chunk next in its order is there and no digest thread has the file in hand.
void Installer::Run::landed(std::size_t index, std::size_t chunk) {
    File& file = m_files[index];
    const std::size_t n = file.record->chunks.size();
    if (n <= 1) {
        finish_or_fail(index);
        return;
    }
    {
        std::scoped_lock lock(file.mutex);
        if (chunk != NONE) file.placed[chunk] = 1;
        if (file.hashing || file.hashed == n || !file.placed[file.hashed]) return;
        file.hashing = true;
    }
    m_digests->submit([this, index] { feed(index); });
}

// On a digest thread: feeds every chunk that is next in order into the file's whole digest, read back
// from the ".part"; chunks that land meanwhile are picked up before the file is let go. The thread
// that feeds the last chunk finishes the file.
void Installer::Run::feed(std::size_t index) {
    File& file = m_files[index];
    const std::size_t n = file.record->chunks.size();
    try {
        std::unique_lock lock(file.mutex);
        while (file.hashed < n && file.placed[file.hashed]) {
            const std::size_t k = file.hashed;
            lock.unlock();
            m_owner.m_cancelled.check();
            hash_back(file, k);
            lock.lock();
            ++file.hashed;
        }
        file.hashing = false;
        if (file.hashed < n) return;
    } catch (...) {
        fail({index}, std::current_exception());
        return;
    }
    finish_or_fail(index);
}

void Installer::Run::finish_or_fail(std::size_t index) {
    try {
        finish(m_files[index]);
    } catch (...) {
        fail({index}, std::current_exception());
    }
}

// Feeds chunk `k` of the file into its whole digest from the ".part", in small reads: a digest
// thread holds little memory.
void Installer::Run::hash_back(File& file, std::size_t k) {
    platform::AssemblyFile& out = assembly(file);
    const std::uint64_t start = k * m_cs;
    const std::uint64_t end = start + chunk_length(file.record->size, m_cs, k);
    for (std::uint64_t at = start; at < end; at += READ_BACK) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(READ_BACK, end - at));
        const std::string block = out.read_at(at, want);
        if (block.size() != want) throw ChunkError(file.record->path + ": the assembly file came back short");
        file.whole.update(block);
    }
}

void Installer::Run::finish(File& file) {
    // A cancel that came while the last chunks were in flight leaves the ".part" for the next run.
    m_owner.m_cancelled.check();
    const FileRecord& record = *file.record;
    platform::AssemblyFile& out = assembly(file);
    out.resize(record.size);  // An interrupted run's ".part" may have been longer.
    out.sync_and_close();
    // The whole-file digest comes from the bytes placed, not from a read of the finished file.
    const std::string assembled =
        record.chunks.size() == 1 ? record.chunks[0] : platform::to_hex(file.whole.finish());
    if (assembled != record.sha256) {
        std::error_code ignored;
        fs::remove(file.part, ignored);
        throw ChunkError(record.path + ": assembled file does not match the manifest");
    }
    try {
        platform::replace_file(file.part, file.final_path);
    } catch (const std::system_error& e) {
        std::error_code ignored;
        fs::remove(file.part, ignored);
        if (!platform::is_refusal(e.code())) throw;
        if (fs::is_directory(file.final_path, ignored))
            throw ChunkError(
                record.path +
                ": a folder with that name is in the way. Move it out of the game folder, then try "
                "again.");
        if (platform::is_read_only(file.final_path))
            throw ChunkError(record.path +
                             ": the file is marked read-only. Clear that in its Properties, then try again.");
        std::scoped_lock lock(m_owner.m_counter_mutex);
        m_owner.m_in_use.push_back(record.path);
        return;
    }
    m_owner.record_placed(record, file.final_path);
}

void Installer::Run::fail(const std::vector<std::size_t>& files, const std::exception_ptr& failure) {
    std::scoped_lock lock(m_queue_mutex);
    m_stopping = true;
    for (std::size_t f : files) {
        if (m_files[f].failed) continue;
        m_files[f].failed = true;
        m_files[f].failure = failure;
    }
}

void Installer::Run::raise_outcome() {
    for (const File& file : m_files)
        if (file.failure) std::rethrow_exception(file.failure);
    std::vector<std::string> in_use;
    {
        std::scoped_lock lock(m_owner.m_counter_mutex);
        in_use = m_owner.m_in_use;
    }
    if (!in_use.empty()) throw FilesInUse(std::move(in_use));
}

std::size_t Installer::install(const std::vector<FileRecord>& todo, const InstallProgress& progress,
                               const InstallPlanned& planned) {
    {
        std::scoped_lock lock(m_counter_mutex);
        m_total_bytes = 0;
        for (const FileRecord& file : todo) m_total_bytes += file.size;
        m_done_bytes = 0;
        m_in_use.clear();
        m_figures = {};
        m_samples.clear();
        m_reported = 0;
    }
    if (todo.empty()) return 0;
    Run run(*this, todo, progress);  // Throws for a path that leaves the folder, before any change.
    // What is about to be rebuilt is no longer vouched for, whatever stops the install.
    Verified known = m_record_read ? Verified{} : load_verified(m_target);
    {
        std::scoped_lock lock(m_counter_mutex);
        if (!m_record_read) {
            // Chunk lists of another chunk size say nothing of this manifest's chunks.
            if (known.chunk_size != m_cs)
                for (auto& [path, file] : known.files) file.chunks.clear();
            known.chunk_size = m_cs;
            m_verified = std::move(known);
        }
        m_record_read = true;
        for (const FileRecord& file : todo) m_verified.files.erase(file.path);
    }
    save_record();
    run.plan();
    if (planned) planned(run.expected());
    {
        std::scoped_lock lock(m_counter_mutex);
        m_samples.assign(1, {_now(), m_done_bytes});  // Bytes found in place are no part of the rate.
    }
    run.execute();
    save_record();
    run.raise_outcome();
    return todo.size();
}

InstallFigures Installer::expect(const std::vector<FileRecord>& todo) {
    const InstallProgress none;
    Run run(*this, todo, none);
    run.plan();
    return run.expected();
}

double Installer::rate_now(double now) {
    constexpr double SAMPLE_EVERY = 0.25;
    constexpr double SHORTEST = 1.0;  // A rate over a moment is noise; early on it reads low instead.
    if (m_samples.empty()) m_samples.emplace_back(now, m_done_bytes);
    if (now - m_samples.back().first >= SAMPLE_EVERY) m_samples.emplace_back(now, m_done_bytes);
    while (m_samples.size() > 2 && now - m_samples[1].first >= RATE_WINDOW) m_samples.pop_front();
    const auto& [since, done_then] = m_samples.front();
    return static_cast<double>(m_done_bytes - done_then) / std::max(SHORTEST, now - since);
}

InstallFigures Installer::figures() {
    std::scoped_lock lock(m_counter_mutex);
    return m_figures;
}

std::size_t cleanup_parts(const fs::path& target, const std::vector<FileRecord>& files) {
    std::size_t removed = 0;
    for (const FileRecord& file : files) {
        // Beside the file where it stands, whatever its letter case, as the installer assembles it.
        const fs::path found = platform::any_case(target, path_from_utf8(file.path));
        const std::string part = generic_utf8_of(found.lexically_relative(target)) + std::string(PART);
        std::error_code ec;
        // Only a file (or a link) by that name: a folder of that name is not an assembly file.
        const fs::file_status status = fs::symlink_status(target / path_from_utf8(part), ec);
        if (ec || !fs::exists(status) || fs::is_directory(status)) continue;
        if (platform::remove_inside(target, part, platform::Inside::File)) ++removed;
    }
    return removed;
}

}  // namespace vtl::core::delivery
