// Linux: forkpty; the output is read from the terminal's other side until the program has closed it.
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "support/child_end.h"
#include "support/run_program.h"
#include "support/terminal_run.h"

namespace vtl::test {

// The argument list is complete before the fork, so the child has only execv left to call. The
// parent hands the terminal and the pid to finish_child.
TerminalRun run_on_terminal(const std::string& name, const std::vector<std::string>& args,
                            std::chrono::seconds limit) {
    std::vector<std::string> argv = {program_path(name).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    // These pointers lead into argv's own strings, so argv must stay unchanged until execv.
    for (std::string& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    int terminal = -1;
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid < 0) throw std::system_error(errno, std::generic_category(), "forkpty");
    // The child returns from execv only on failure, and then ends with 127.
    if (pid == 0) {
        ::execv(pointers[0], pointers.data());
        ::_exit(127);
    }
    const ChildEnd end = finish_child(pid, terminal, limit);
    TerminalRun run;
    run.output = end.output;
    // Death by a signal gives -1 too.
    run.code = end.in_time && WIFEXITED(end.status) ? WEXITSTATUS(end.status) : -1;
    return run;
}

}  // namespace vtl::test
