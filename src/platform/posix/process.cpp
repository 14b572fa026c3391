// Linux implementation of starting programs: posix_spawn in a new session, standard streams on
// /dev/null and every other descriptor closed, so the program holds nothing of ours open.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/env.h"

// Starts programs and follows them until they end. Both full start_detached overloads build a word
// list and hand it to _spawn, whose pid goes into a Process; poll and wait collect the exit code
// from the kernel once and keep it in m_exit_code. A Watch only observes the end through its own
// descriptor and leaves the exit code for Process to collect. The remaining functions deal with
// programs that need not be children of this process, so they read /proc instead of using waitpid.
extern char** environ;

namespace vtl::platform {
namespace {

// posix_spawn's attribute and file-action objects, released whatever happens.
struct SpawnSetup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    SpawnSetup() {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
    }
    // A copy would make both destructors destroy the same attribute and action objects.
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

// Folds a wait status into one number as a shell does: an exit with 3 gives 3, and an end by
// SIGKILL (9) gives 128 + 9 = 137.
int _exit_code(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// The posix_spawn family returns its error number and does not report through errno, so the result
// itself is what gets thrown.
void _check(int rc, const std::string& what) {
    if (rc != 0) throw std::system_error(rc, std::generic_category(), what);
}

// True when `exe` begins with the "MZ" signature of a Windows executable.
bool _is_windows_program(const std::filesystem::path& exe) {
    std::ifstream in(exe, std::ios::binary);
    char magic[2] = {};
    // A file that cannot be opened or is shorter than two bytes fails the read and counts as not a
    // Windows program.
    return in.read(magic, 2) && magic[0] == 'M' && magic[1] == 'Z';
}

// The Wine loader: WINE when set, else "wine" in a folder of PATH.
std::filesystem::path _wine() {
    // The value is returned unchecked, so a bad WINE shows up only when the spawn fails.
    if (auto named = non_empty_environment("WINE")) return *named;
    const std::string path = environment("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
    std::size_t start = 0;
    // For "/a:/b" (size 5) the first pass has end 2 and tries /a/wine; the second starts at 3,
    // finds no colon, takes end 5 and tries /b/wine; start then becomes 6 and the loop stops.
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find(':', start), path.size());
        const std::filesystem::path candidate =
            std::filesystem::path(path.substr(start, end - start)) / "wine";
        // An empty entry, as in "/a::/b", would give the bare relative path "wine" and so pick up
        // a file from the current folder; it is skipped.
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                            "cannot find wine to start a Windows program; install Wine or set WINE");
}

// Our environment with `extra` laid over it, as "NAME=value" texts.
std::vector<std::string> _environment(const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::string> out;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        // Inherited entries that `extra` names are left out here, so that the result never holds
        // both the old and the new value of a name.
        const bool replaced =
            std::any_of(extra.begin(), extra.end(), [&](const auto& v) { return v.first == name; });
        if (!replaced) out.emplace_back(text);
    }
    for (std::size_t i = 0; i < extra.size(); ++i) {
        // Of duplicates within `extra` the last wins: A=1, B=2, A=3 yields B=2 and A=3.
        const bool later = std::any_of(extra.begin() + static_cast<std::ptrdiff_t>(i) + 1, extra.end(),
                                       [&](const auto& v) { return v.first == extra[i].first; });
        if (!later) out.push_back(extra[i].first + "=" + extra[i].second);
    }
    return out;
}

// Starts words[0] with the rest as its arguments, in a session of its own, standard input from
// /dev/null and output to `options.output` (nowhere when empty), holding no other descriptor of ours.
pid_t _spawn(std::vector<std::string> words, const std::filesystem::path& working_dir,
             const StartOptions& options, bool search_path, const std::string& what) {
    SpawnSetup setup;
    sigset_t none, defaults;
    // Blocked signals stay blocked across a spawn. With an empty mask the program can receive
    // SIGINT even when the starter blocks it, as _block_interrupt does.
    sigemptyset(&none);
    sigemptyset(&defaults);
    // An ignored signal stays ignored in the new program, so SIGPIPE is put back to its default
    // action in case this process ignores it.
    sigaddset(&defaults, SIGPIPE);
    _check(posix_spawnattr_setsigmask(&setup.attr, &none), what);
    _check(posix_spawnattr_setsigdefault(&setup.attr, &defaults), what);
    // The mask and the default set take effect only when their flags are given here, so a setter
    // added above needs its flag as well.
    _check(posix_spawnattr_setflags(&setup.attr,
                                    POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF),
           what);
    const std::string output = options.output.empty() ? "/dev/null" : options.output.string();
    const int output_flags = options.output.empty() ? O_WRONLY : O_WRONLY | O_CREAT | O_APPEND;
    // The child carries out these actions in the order they are added. Output is opened before the
    // folder change, so a relative output path is resolved against our current folder, while a
    // relative program path is resolved against working_dir. Descriptor 2 is copied from 1 and
    // must follow its opening.
    _check(posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0), what);
    _check(posix_spawn_file_actions_addopen(&setup.actions, 1, output.c_str(), output_flags, 0600), what);
    _check(posix_spawn_file_actions_adddup2(&setup.actions, 1, 2), what);
    _check(posix_spawn_file_actions_addchdir_np(&setup.actions, working_dir.c_str()), what);
    _check(posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3), what);

    // argv and envp hold bare pointers into `words` and `environment`, so neither may change or go
    // away before the spawn call returns. That is why `environment` is declared outside the block
    // that fills it.
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    std::vector<char*> envp;
    if (!options.environment.empty()) {
        environment = _environment(options.environment);
        for (std::string& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
    }
    char** const env = options.environment.empty() ? environ : envp.data();
    pid_t pid = -1;
    // Even with search_path, PATH is consulted only when words[0] has no slash.
    _check(search_path ? posix_spawnp(&pid, words[0].c_str(), &setup.actions, &setup.attr, argv.data(), env)
                       : posix_spawn(&pid, words[0].c_str(), &setup.actions, &setup.attr, argv.data(), env),
           what);
    return pid;
}

}  // namespace

// The source is left with id -1, so its poll and wait no longer touch the child; it keeps a copy
// of an exit code already collected.
Process::Process(Process&& other) noexcept
    : m_handle(std::exchange(other.m_handle, -1)),
      m_id(std::exchange(other.m_id, -1)),
      m_exit_code(other.m_exit_code) {}

// The process held before is neither stopped nor waited for; it is just forgotten. Nothing needs
// closing, because the processes made here carry the handle -1.
Process& Process::operator=(Process&& other) noexcept {
    m_handle = std::exchange(other.m_handle, -1);
    m_id = std::exchange(other.m_id, -1);
    m_exit_code = other.m_exit_code;
    return *this;
}

// The child is left running; an unwaited child stays a zombie entry until this process ends.
Process::~Process() = default;

std::optional<int> Process::poll() {
    // A child can be collected only once, so a known exit code must be answered from m_exit_code;
    // another waitpid would fail.
    if (m_exit_code || m_id < 0) return m_exit_code;
    int status = 0;
    pid_t rc;
    do rc = ::waitpid(static_cast<pid_t>(m_id), &status, WNOHANG);
    while (rc < 0 && errno == EINTR);
    if (rc < 0) throw std::system_error(errno, std::generic_category(), "cannot poll process");
    // A result of 0 means the child is still running, and the caller gets an empty optional.
    if (rc > 0) m_exit_code = _exit_code(status);
    return m_exit_code;
}

int Process::wait() {
    // A moved-from object with no exit code gives -1 at once instead of blocking.
    if (m_exit_code || m_id < 0) return m_exit_code.value_or(-1);
    int status = 0;
    pid_t rc;
    do rc = ::waitpid(static_cast<pid_t>(m_id), &status, 0);
    while (rc < 0 && errno == EINTR);
    if (rc < 0) throw std::system_error(errno, std::generic_category(), "cannot wait for process");
    m_exit_code = _exit_code(status);
    return *m_exit_code;
}

// A process file descriptor (Linux 5.3 and later) becomes readable when its program ends, whether or
// not anybody has collected the exit code yet, and it never stands for another program that later
// receives the same id. It is opened close-on-exec.
Process::Watch Process::watch() const {
    // A Watch with handle -1 stands for a program that has already ended: its ended() is true and
    // its wait() returns at once. While the exit code is uncollected, the kernel keeps the id
    // reserved for the child, so opening by id below finds the right process.
    if (m_exit_code || m_id < 0) return Watch(-1);
    const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(m_id), 0u);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot watch process");
    return Watch(fd);
}

Process::Watch::Watch(Watch&& other) noexcept : m_handle(std::exchange(other.m_handle, -1)) {}

Process::Watch::~Watch() {
    if (m_handle >= 0) ::close(static_cast<int>(m_handle));
}

bool Process::Watch::ended() {
    if (m_handle < 0) return true;
    pollfd pfd{static_cast<int>(m_handle), POLLIN, 0};
    int rc;
    // The zero timeout makes this a check without waiting; 0 ready descriptors means the program
    // is still running.
    do rc = ::poll(&pfd, 1, 0);
    while (rc < 0 && errno == EINTR);
    if (rc < 0) throw std::system_error(errno, std::generic_category(), "cannot poll process");
    return rc > 0;
}

void Process::Watch::wait() {
    if (m_handle < 0) return;
    pollfd pfd{static_cast<int>(m_handle), POLLIN, 0};
    int rc;
    // Waits without a time limit and collects nothing, so Process::wait is still needed for the
    // exit code.
    do rc = ::poll(&pfd, 1, -1);
    while (rc < 0 && errno == EINTR);
    if (rc < 0) throw std::system_error(errno, std::generic_category(), "cannot wait for process");
}

Process start_detached(const std::filesystem::path& exe, const std::filesystem::path& working_dir) {
    return start_detached(exe, {}, working_dir);
}

Process start_detached(const std::filesystem::path& exe, const std::vector<std::string>& args,
                       const std::filesystem::path& working_dir) {
    std::vector<std::string> words;
    // For a Windows program the words become the Wine loader, the program, then its arguments; for
    // any other, the program comes first.
    const bool through_wine = _is_windows_program(exe);
    if (through_wine) words.push_back(_wine().string());
    words.push_back(exe.string());
    words.insert(words.end(), args.begin(), args.end());
    // A WINE named without a folder is looked up on PATH; the program itself never is.
    return Process(-1, _spawn(words, working_dir, {}, through_wine, "cannot start " + exe.string()));
}

// Unlike the overload without options, this one never goes through Wine: `exe` itself is started,
// whatever its signature.
Process start_detached(const std::filesystem::path& exe, const std::vector<std::string>& args,
                       const std::filesystem::path& working_dir, const StartOptions& options) {
    std::vector<std::string> words{exe.string()};
    words.insert(words.end(), args.begin(), args.end());
    return Process(-1, _spawn(words, working_dir, options, false, "cannot start " + exe.string()));
}

bool windows_programs_need_wine() noexcept { return true; }

bool program_named_running(std::string_view name) noexcept {
    try {
        std::error_code ec;
        for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
            const std::string pid = it->path().filename().string();
            // Only the all-digit folders of /proc are processes.
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream comm(it->path() / "comm");
            std::string line;
            // A process that ends during the scan leaves nothing to read and is passed over. The
            // comparison is exact, letter case included.
            if (std::getline(comm, line) && line == name) return true;
        }
    } catch (...) {
    }
    return false;
}

bool needs_wine(const std::filesystem::path& exe) noexcept {
    try {
        return _is_windows_program(exe);
    } catch (...) {
        return false;
    }
}

std::int64_t current_process_id() noexcept { return static_cast<std::int64_t>(::getpid()); }

bool wait_for_process_end(std::int64_t id, std::chrono::milliseconds limit) noexcept {
    // Ended: no such process, or a zombie (the state letter after the command's closing parenthesis).
    const auto ended = [id] {
        // An id of 0 or below would make kill address process groups instead of one process.
        if (id <= 0) return true;
        // Signal 0 only tests for existence. A refusal for lack of permission means that the
        // process exists, so only ESRCH counts as ended.
        if (::kill(static_cast<pid_t>(id), 0) != 0) return errno == ESRCH;
        std::ifstream stat("/proc/" + std::to_string(id) + "/stat");
        std::string line;
        // The process may vanish between the kill and this read, which also counts as ended.
        if (!stat || !std::getline(stat, line)) return true;
        // The command name may itself hold parentheses, so the last one is sought: in "42 (a) b) Z
        // 1" it is at index 8 and the state letter at 10.
        const std::size_t close = line.rfind(')');
        return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
    };
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Checked before the deadline, so a limit of zero still gets one real look.
        if (ended()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool program_running(const std::filesystem::path& exe) noexcept {
    try {
        std::error_code ec;
        // The kernel reports resolved paths, so symbolic links in `exe` have to be resolved before
        // comparing.
        const std::filesystem::path wanted = std::filesystem::weakly_canonical(exe, ec);
        if (ec) return false;
        const std::string wanted_text = wanted.string();
        for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
            // Kept apart from `ec`, which controls the loop: one process whose link cannot be read
            // must not end the scan.
            std::error_code link_ec;
            const auto program = std::filesystem::read_symlink(it->path() / "exe", link_ec);
            if (!link_ec && program == wanted) return true;
            // A program run by Wine (or any loader) shows as the loader; it maps the file it runs.
            std::ifstream maps(it->path() / "maps");
            std::string line;
            while (std::getline(maps, line)) {
                const std::size_t slash = line.find('/');
                // In a maps line the path runs from the first slash to the end, spaces included.
                // The whole rest is compared, so /opt/a does not match /opt/a.bak.
                if (slash != std::string::npos && line.compare(slash, std::string::npos, wanted_text) == 0)
                    return true;
            }
        }
    } catch (const std::exception&) {
    }
    return false;
}

}  // namespace vtl::platform
