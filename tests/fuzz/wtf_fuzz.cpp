// libFuzzer target: arbitrary bytes through probe_wtf (support/reader_probes.h) on real files in a
// scratch folder. A broken property, a sanitizer report, a hang or a runaway allocation is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/scratch.h"
#include "support/reader_probes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vtl::test::probe_wtf(std::string_view(reinterpret_cast<const char*>(data), size),
                         vtl::test::fuzz_scratch());
    return 0;
}
