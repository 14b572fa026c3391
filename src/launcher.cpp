// The launcher executable: hands the arguments without the program's name to the command-line modes.
// On Windows it is a program of the Windows subsystem with a Unicode entry point; its arguments are
// read from the wide command line.
#include <string>
#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

#include "main.h"
#include "platform/program.h"

namespace {

int run_launcher(std::vector<std::string> args) {
    if (!args.empty()) args.erase(args.begin());
    return vtl::main(args);
}

}  // namespace

#ifdef _WIN32
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    vtl::platform::restrict_library_search();
    return run_launcher(vtl::platform::utf8_args(0, nullptr));
}
#else
int main(int argc, char** argv) {
    vtl::platform::restrict_library_search();
    return run_launcher(vtl::platform::utf8_args(argc, argv));
}
#endif
