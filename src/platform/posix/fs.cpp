// Linux implementation of the file-system services. Windows' refusals are modelled faithfully:
// a folder in the way or a read-only target refuses a replace with EACCES, and a target that another
// open file holds an exclusive flock on (see HeldFile) refuses with EBUSY, as a sharing violation would.
#include "platform/fs.h"
#include "platform/fs_steps.h"
#include "platform/posix/unique_fd.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>

namespace vtl::platform {

namespace fs = std::filesystem;

namespace {

using posix::throw_errno;
using posix::UniqueFd;

// A write may take fewer bytes than offered, so the loop drops what was taken and offers the rest:
// with 4 of 10 bytes accepted, the next round starts at the fifth. Empty input makes no call at
// all. After a failure the bytes already accepted stay in the file.
void _write_all(int fd, std::string_view bytes, const fs::path& path) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_errno(errno, "cannot write", path);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Takes ownership of `fd` and closes it on success and failure alike, so callers must have given
// up their own copy first.
void _sync_and_close(int fd, const fs::path& path) {
    if (::fsync(fd) != 0) {
        // Saved before the close, which may overwrite errno and hide the reason the sync failed.
        const int code = errno;
        ::close(fd);
        throw_errno(code, "cannot sync", path);
    }
    if (::close(fd) != 0) throw_errno(errno, "cannot close", path);
}

// Whether another open file holds an exclusive lock on the file at `path`.
bool _held_elsewhere(const fs::path& path) {
    // O_NONBLOCK keeps the open from waiting when the path turns out to be a FIFO.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    // A file that cannot be opened counts as not held; the caller's rename then gives the real
    // answer.
    if (fd.get() < 0) return false;
    // A shared lock conflicts only with an exclusive one, so other shared holders do not count as
    // a hold.
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) == 0) return false;  // Released when fd closes.
    return errno == EWOULDBLOCK;
}

}  // namespace

// Reads until the end is reported rather than trusting the size from fstat, so a file that grows
// meanwhile, or one under /proc that states size 0, is still read to its end.
std::string read_file(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw_errno(errno, "cannot open", path);
    std::string out;
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) out.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_errno(errno, "cannot read", path);
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

namespace steps {
namespace {

// Owns the descriptor of a file create_anew has just made. Syncing leaves it open, so further
// writes may follow.
class PosixNewFile final : public NewFile {
public:
    PosixNewFile(fs::path path, UniqueFd fd) : m_path(std::move(path)), m_fd(std::move(fd)) {}
    void write(std::string_view bytes) override { _write_all(m_fd.get(), bytes, m_path); }
    void sync() override {
        if (::fsync(m_fd.get()) != 0) throw_errno(errno, "cannot sync", m_path);
    }

private:
    fs::path m_path;
    UniqueFd m_fd;
};

}  // namespace

// Unlinking removes a link itself, not the file it points to. O_EXCL then insists on a new file:
// if something appears at the path between the two calls, the open fails instead of writing into
// it.
std::unique_ptr<NewFile> create_anew(const fs::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw_errno(errno, "cannot remove", path);
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.get() < 0) throw_errno(errno, "cannot create", path);
    return std::make_unique<PosixNewFile>(path, std::move(fd));
}

void put_in_place(const fs::path& from, const fs::path& to) { replace_file(from, to); }

// The result is ignored on purpose of the name: neither a missing file nor a refusal reaches the
// caller.
void remove_quietly(const fs::path& path) { ::unlink(path.c_str()); }

}  // namespace steps

// A Linux rename needs write permission on the folder, not on the target, and ignores flock, so
// the refusals have to be checked beforehand. lstat looks at a link itself; a link is neither
// folder nor regular file here, so it goes straight to the rename and is replaced. Both paths must
// be on one file system, otherwise rename fails with EXDEV.
void replace_file(const fs::path& from, const fs::path& to) {
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) throw_errno(EACCES, "a folder is in the way of", to);
        // 0222 covers the write bits of owner, group and others; the file is refused only when all
        // three are clear. Mode 0444 is refused, 0644 passes.
        if (S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) throw_errno(EACCES, "read-only file", to);
        // A brief hold (a scanner's read on Windows) is waited out for up to about two seconds.
        for (int attempt = 0; S_ISREG(st.st_mode) && _held_elsewhere(to); ++attempt) {
            // Attempts 0 to 99 each sleep 20 ms, 2 seconds together; a file still held at the next
            // check is reported as in use.
            if (attempt >= 100) throw_errno(EBUSY, "file in use", to);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    if (::rename(from.c_str(), to.c_str()) != 0) throw_errno(errno, "cannot replace", to);
}

// Covers exactly the codes of is_in_use and is_access_denied together, so a code added to either
// belongs here too. On Linux both categories carry errno values, which is why either is accepted.
bool is_refusal(const std::error_code& code) noexcept {
    if (code.category() != std::generic_category() && code.category() != std::system_category()) return false;
    const int v = code.value();
    return v == EACCES || v == EPERM || v == EBUSY || v == ETXTBSY;
}

// EDQUOT means the user's quota is used up, even if the disk itself has room.
bool is_disk_full(const std::error_code& code) noexcept {
    if (code.category() != std::generic_category() && code.category() != std::system_category()) return false;
    return code.value() == ENOSPC || code.value() == EDQUOT;
}

// EBUSY is what replace_file and overwrite_file throw for a locked file; ETXTBSY is the kernel's
// answer when a running program's file is opened for writing.
bool is_in_use(const std::error_code& code) noexcept {
    if (code.category() != std::generic_category() && code.category() != std::system_category()) return false;
    return code.value() == EBUSY || code.value() == ETXTBSY;
}

bool is_access_denied(const std::error_code& code) noexcept {
    if (code.category() != std::generic_category() && code.category() != std::system_category()) return false;
    return code.value() == EACCES || code.value() == EPERM;
}

// Judges the mode bits alone, not whether this user could write, and follows links. A path that
// cannot be examined counts as not read-only.
bool is_read_only(const fs::path& path) noexcept {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) == 0;
}

// Follows links and stamps regular files only. The change time is included because, unlike the
// modification time, a program cannot simply set it back; device and inode reveal a different file
// put under the same name.
std::optional<FileStamp> file_stamp(const fs::path& path) noexcept {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const auto ns = [](const timespec& t) {
        // Whole nanoseconds in one number: 2 s and 5 ns become 2,000,000,005.
        return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(t.tv_nsec);
    };
    FileStamp stamp;
    stamp.size = static_cast<std::uint64_t>(st.st_size);
    stamp.modified = ns(st.st_mtim);
    stamp.changed = ns(st.st_ctim);
    stamp.device = static_cast<std::uint64_t>(st.st_dev);
    stamp.id_low = static_cast<std::uint64_t>(st.st_ino);
    return stamp;
}

// A read-only descriptor is enough: fsync flushes the file's data, whichever descriptor wrote it.
void sync_file(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw_errno(errno, "cannot open", path);
    if (::fsync(fd.get()) != 0) throw_errno(errno, "cannot sync", path);
}

// Fails with EEXIST if anything, even a dangling link, has the name. The bytes are not synced,
// unlike in write_new_file, and a failed write leaves the partial file behind.
void create_new_file(const fs::path& path, std::string_view bytes) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.get() < 0) throw_errno(errno, "cannot create", path);
    _write_all(fd.get(), bytes, path);
    // Closed by hand so that an error from close is reported; release() first, so the descriptor
    // is not closed a second time.
    if (::close(fd.release()) != 0) throw_errno(errno, "cannot close", path);
}

// Replaces the contents with `fill` and keeps the size, which is why the open does not truncate.
void overwrite_in_place(const fs::path& path, char fill) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) throw_errno(errno, "cannot open", path);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw_errno(errno, "cannot examine", path);
    if (!S_ISREG(st.st_mode)) throw_errno(EINVAL, "not a file:", path);
    const std::string block(1 << 16, fill);
    // Full 64 KiB blocks, then the remainder: 150,000 bytes go out as 65,536, 65,536 and 18,928.
    // An empty file is only synced.
    for (auto left = static_cast<std::uint64_t>(st.st_size); left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        _write_all(fd.get(), std::string_view(block).substr(0, n), path);
        left -= n;
    }
    if (::fsync(fd.get()) != 0) throw_errno(errno, "cannot sync", path);
}

// Returns only after the new file's bytes are synced; an existing name is refused with EEXIST.
void write_new_file(const fs::path& path, std::string_view bytes) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) throw_errno(errno, "cannot create", path);
    _write_all(fd.get(), bytes, path);
    if (::fsync(fd.get()) != 0) throw_errno(errno, "cannot sync", path);
}

// A file write_new_file made is the owner's alone already (0600, or less under a strict umask).
void write_private_file(const fs::path& path, std::string_view bytes) { write_new_file(path, bytes); }

// Unlike overwrite_in_place, this respects a HeldFile's lock and reports a link or a non-regular
// file as EACCES, so is_refusal recognises each of these cases.
void overwrite_file(const fs::path& path, char fill) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) throw_errno(errno == ELOOP ? EACCES : errno, "cannot open", path);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw_errno(errno, "cannot inspect", path);
    if (!S_ISREG(st.st_mode)) throw_errno(EACCES, "not a regular file:", path);
    // As Windows refuses to open a file that a running program holds without sharing.
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0)
        throw_errno(errno == EWOULDBLOCK ? EBUSY : errno, "file in use", path);
    const std::string block(std::size_t{1} << 16, fill);
    for (off_t left = st.st_size; left > 0;) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<off_t>(left, static_cast<off_t>(block.size())));
        _write_all(fd.get(), std::string_view(block.data(), n), path);
        left -= static_cast<off_t>(n);
    }
    if (::fsync(fd.get()) != 0) throw_errno(errno, "cannot sync", path);
}

// Does not wait for a lock. flock belongs to the open file, not the process, so even another open
// in this same process, such as the one in _held_elsewhere, sees the conflict. The handle is
// stored last; until then `fd` does the closing if something throws.
HeldFile::HeldFile(const fs::path& path) : m_handle(-1) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw_errno(errno, "cannot open", path);
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) throw_errno(errno, "cannot lock", path);
    m_handle = fd.release();
}

// The lock moves along with the descriptor; the source keeps -1, so its destructor closes nothing.
HeldFile::HeldFile(HeldFile&& other) noexcept : m_handle(std::exchange(other.m_handle, -1)) {}

HeldFile::~HeldFile() {
    if (m_handle >= 0) ::close(static_cast<int>(m_handle));
}

InputFile::InputFile(const fs::path& path) : m_path(path), m_handle(-1) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw fs::filesystem_error("cannot open", path, std::error_code(errno, std::generic_category()));
    m_handle = fd;
}

InputFile::~InputFile() {
    if (m_handle >= 0) ::close(static_cast<int>(m_handle));
}

// Makes one successful read per call: the result may be less than `size` before the end, and 0
// marks the end of the file.
std::size_t InputFile::read(char* into, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(m_handle), into, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR)
            throw fs::filesystem_error("cannot read", m_path,
                                       std::error_code(errno, std::generic_category()));
    }
}

OutputFile::OutputFile(const fs::path& path) : m_path(path), m_handle(-1) {
    // Whatever stands at the path (an old file, or a link planted there) is removed, never written through.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw_errno(errno, "cannot remove", path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) throw_errno(errno, "cannot create", path);
    m_handle = fd;
}

OutputFile::~OutputFile() {
    if (m_handle >= 0) ::close(static_cast<int>(m_handle));
}

void OutputFile::write(std::string_view bytes) { _write_all(static_cast<int>(m_handle), bytes, m_path); }

// ftruncate leaves the write position alone, hence the seek. After 100 bytes and truncate(40), the
// next write would otherwise land at 100 and leave zeros from 40 to 99.
void OutputFile::truncate(std::uint64_t size) {
    const int fd = static_cast<int>(m_handle);
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) throw_errno(errno, "cannot truncate", m_path);
    if (::lseek(fd, static_cast<off_t>(size), SEEK_SET) < 0) throw_errno(errno, "cannot seek in", m_path);
}

// The handle becomes -1 before the call, so the destructor does not close it again even when the
// sync throws. No write can follow.
void OutputFile::sync_and_close() { _sync_and_close(static_cast<int>(std::exchange(m_handle, -1)), m_path); }

// Unlike OutputFile, a regular file already at the path is kept with its contents, so earlier data
// can be read back and continued. A link or another non-regular file that opens is removed and
// replaced by a new file.
AssemblyFile::AssemblyFile(const fs::path& path) : m_path(path), m_handle(-1) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
    struct stat st {};
    const bool plain = fd.get() >= 0 && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
    if (!plain) {
        // ELOOP means O_NOFOLLOW met a link, which is replaced below. Any other failed open throws
        // before the unlink, so an existing file is not lost to, say, a permission error.
        if (fd.get() < 0 && errno != ELOOP) throw_errno(errno, "cannot open", path);
        fd.reset();
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw_errno(errno, "cannot remove", path);
        fd.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (fd.get() < 0) throw_errno(errno, "cannot create", path);
    }
    m_handle = fd.release();
}

AssemblyFile::~AssemblyFile() {
    if (m_handle >= 0) ::close(static_cast<int>(m_handle));
}

// pwrite uses the given offset, not a shared position, so pieces may arrive in any order. After a
// short write both move on: 4 of 10 bytes taken at 100 leaves 6 for 104.
void AssemblyFile::write_at(std::uint64_t offset, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n =
            ::pwrite(static_cast<int>(m_handle), bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_errno(errno, "cannot write", m_path);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
}

// Asks the kernel to start writing these pages out early, leaving less for the final sync. It does
// not make the data durable; sync_and_close does that. A length of 0 means up to the end of the
// file.
void AssemblyFile::write_back(std::uint64_t offset, std::uint64_t length) noexcept {
    ::sync_file_range(static_cast<int>(m_handle), static_cast<off_t>(offset), static_cast<off_t>(length),
                      SYNC_FILE_RANGE_WRITE);
}

// Returns fewer bytes than asked only at the end of the file: from a 100-byte file, 20 bytes at 90
// give 10, and an offset past the end gives an empty string.
std::string AssemblyFile::read_at(std::uint64_t offset, std::size_t length) {
    std::string out(length, '\0');
    std::size_t got = 0;
    while (got < length) {
        const ssize_t n = ::pread(static_cast<int>(m_handle), out.data() + got, length - got,
                                  static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_errno(errno, "cannot read", m_path);
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
}

// Needs no seek, as reads and writes here name their own offsets. Growing the file fills the new
// part with zeros.
void AssemblyFile::resize(std::uint64_t size) {
    if (::ftruncate(static_cast<int>(m_handle), static_cast<off_t>(size)) != 0)
        throw_errno(errno, "cannot truncate", m_path);
}

void AssemblyFile::sync_and_close() {
    _sync_and_close(static_cast<int>(std::exchange(m_handle, -1)), m_path);
}

}  // namespace vtl::platform
