// libFuzzer target: arbitrary bytes through probe_json (support/reader_probes.h). A broken property, a
// sanitizer report, a hang or a runaway allocation is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/reader_probes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vtl::test::probe_json(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
