// A program for the process tests: prints each argument on its own line to standard output, then
// "err" to standard error; "--exit N" ends with code N, "--sleep MS" waits first, "--fill N" prints N
// more bytes. Arguments arrive as UTF-8 on every system.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/program.h"

int main(int argc, char** argv) {
    vtl::platform::binary_stdio();
    const std::vector<std::string> args = vtl::platform::utf8_args(argc, argv);
    int code = 0;
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::printf("%s\n", args[i].c_str());
        if (args[i] == "--exit" && i + 1 < args.size()) code = std::stoi(args[i + 1]);
        if (args[i] == "--fill" && i + 1 < args.size())
            std::fputs(std::string(static_cast<std::size_t>(std::stoi(args[i + 1])), 'x').c_str(), stdout);
        if (args[i] == "--sleep" && i + 1 < args.size())
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(args[i + 1])));
    }
    std::fflush(stdout);
    std::fputs("err\n", stderr);
    return code;
}
