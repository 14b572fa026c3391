// The launcher executable: hands the arguments without the program's name to the command-line modes.
#include <string>
#include <vector>

#include "main.h"
#include "platform/program.h"

int main(int argc, char** argv) {
    std::vector<std::string> args = vtl::platform::utf8_args(argc, argv);
    if (!args.empty()) args.erase(args.begin());
    return vtl::main(args);
}
