// libFuzzer target: arbitrary bytes as an archive file, read through the validating layer. Anything
// but ArchiveError escaping, a sanitizer report, a hang or a runaway allocation is a finding.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/mpq_probe.h"

namespace {

std::filesystem::path _scratch() {
    const std::filesystem::path shm = "/dev/shm";
    const std::filesystem::path dir =
        std::filesystem::is_directory(shm) ? shm : std::filesystem::temp_directory_path();
    return dir / ("vtl-mpq-fuzz-" + std::to_string(getpid()) + ".MPQ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path path = _scratch();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    vtl::test::probe_archive(path);
    return 0;
}
