// vantorel-tool audit [DATA_DIR [LOCALE]]: prints the client's archive order, the handle slots in use and
// every broken load-order rule. Exit code 0 when clean, 1 otherwise; a folder that cannot be listed ends
// the run with an error report (from main) and exit code 1.
#include "core/archive/audit.h"

#include <cstdio>
#include <filesystem>
#include <string>

#include "base/text.h"
#include "core/archive/load_order.h"
#include "platform/fs.h"
#include "tools/commands.h"

namespace vtl::tools {

int audit_main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const fs::path data_dir = path_from_utf8(argc > 1 ? argv[1] : "D:/Vantorel/Data");
    const std::string locale = argc > 2 ? argv[2] : "enUS";

    const auto order = core::archive::client_order_relative(data_dir, locale);
    for (std::size_t i = 0; i < order.size(); ++i)
        std::printf("%3zu  %s\n", i, utf8_of(path_from_utf8(order[i]).make_preferred()).c_str());
    std::printf("%zu of %zu handle slots (guard %zu)\n", core::archive::slots_used(data_dir, locale),
                core::archive::SLOT_CEILING, core::archive::SLOT_GUARD);

    const auto sentences = core::archive::check_invariants(data_dir, locale);
    for (const std::string& sentence : sentences) std::printf("VIOLATION %s\n", sentence.c_str());
    if (sentences.empty())
        std::printf("clean\n");
    else
        std::printf("%zu violation(s)\n", sentences.size());
    std::fflush(stdout);
    return sentences.empty() ? 0 : 1;
}

}  // namespace vtl::tools
