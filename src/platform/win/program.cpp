// Windows hands main() its arguments in the ANSI code page, which loses every character outside it;
// the wide command line keeps them all. Its C runtime also turns "\n" into "\r\n" on text streams.
// The files built into the program are RCDATA resources of its executable.
#include "platform/program.h"

#include "platform/win/text.h"

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>

namespace vtl::platform {

namespace {

constexpr IMAGE_LOAD_CONFIG_DIRECTORY64 _load_configuration() {
    IMAGE_LOAD_CONFIG_DIRECTORY64 configuration{};
    configuration.Size = sizeof configuration;
    configuration.Reserved1 = LOAD_LIBRARY_SEARCH_SYSTEM32;  // DependentLoadFlags in Microsoft's header
    return configuration;
}

}  // namespace

// The program's load configuration, read by the loader before any code runs. Its dependent-load flags
// make the libraries the program imports load from the system folder alone: bcrypt, crypt32 and winhttp
// are not among the system's known libraries, so the loader would look in the program's folder first.
// The name is the one the loader's convention fixes; the build points the program's load-configuration
// directory at it (scripts/pe-load-config.py).
extern "C" [[gnu::used]] constinit const IMAGE_LOAD_CONFIG_DIRECTORY64 _load_config_used =
    _load_configuration();

void restrict_library_search() noexcept {
    // The system folder only, for every later load without a full path and for the dependencies of a
    // library loaded by its full path. The libraries the executable imports are loaded before any of
    // our code runs: the dependent-load flags of its load configuration restrict those.
    ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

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

std::optional<std::string_view> built_in_file(std::string_view name) noexcept {
    try {
        std::wstring resource;
        for (const char c : name) {
            const bool letter_or_digit =
                (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            resource.push_back(
                letter_or_digit ? static_cast<wchar_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c) : L'_');
        }
        // A resource stays mapped with the executable: its bytes need no freeing.
        HRSRC found = ::FindResourceW(nullptr, resource.c_str(), MAKEINTRESOURCEW(10));  // RT_RCDATA
        if (!found) return std::nullopt;
        HGLOBAL loaded = ::LoadResource(nullptr, found);
        const void* bytes = loaded ? ::LockResource(loaded) : nullptr;
        if (!bytes) return std::nullopt;
        return std::string_view(static_cast<const char*>(bytes), ::SizeofResource(nullptr, found));
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace vtl::platform
