// Linked into the launcher program only. Ctrl+C is blocked before any code of the program or of its
// libraries runs: the web engine's library starts a thread of its own while it loads, before main, and a
// thread that leaves SIGINT unblocked would take the signal and end the process at once, where the
// interrupt watch (platform/console.h) should end it with its own code after the exit waits. Threads
// inherit the mask of the thread that starts them, so every later thread blocks it too.
#include <pthread.h>
#include <signal.h>

namespace vtl::platform {
namespace {

void _block_interrupt() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

// The program's pre-initialisers run before the constructors of every shared library it loads.
[[gnu::section(".preinit_array"), gnu::used]] void (*const _block_interrupt_first)() = _block_interrupt;

}  // namespace
}  // namespace vtl::platform
