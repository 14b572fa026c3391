// A stand-in for the launcher's setup program, for tests only: it writes its arguments, one per line,
// to the file named by the environment variable VTL_SETUP_RECORD (through a temporary sibling, so a
// reader never sees half a record), and ends.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    const char* record = std::getenv("VTL_SETUP_RECORD");
    if (!record) return 2;
    const std::string part = std::string(record) + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
    }
    std::filesystem::rename(part, record);
    return 0;
}
