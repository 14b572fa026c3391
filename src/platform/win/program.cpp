// Windows hands main() its arguments in the ANSI code page, which loses every character outside it;
// the wide command line keeps them all. Its C runtime also turns "\n" into "\r\n" on text streams.
#include "platform/program.h"

#include "platform/win/text.h"

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>

namespace vtl::platform {

std::vector<std::string> utf8_args(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) out.push_back(win::narrow(wide[i]));
    ::LocalFree(wide);
    return out;
}

void binary_stdio() noexcept {
    ::_setmode(::_fileno(stdin), _O_BINARY);
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
}

}  // namespace vtl::platform
