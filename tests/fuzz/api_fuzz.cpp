// libFuzzer target: page messages through the bridge dispatch (fuzz/api_probe.h), one bridge for the
// whole run. A throw, a call answered without result or reason, a sanitizer report or a hang is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/api_probe.h"
#include "fuzz/scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto api = vtl::test::probe_bridge(vtl::test::fuzz_scratch());
    vtl::test::probe_api(*api, std::string_view(reinterpret_cast<const char*>(data), size),
                         vtl::test::fuzz_scratch());
    return 0;
}
