#include "tools/source.h"

#include <filesystem>
#include <stdexcept>

#include "platform/fs.h"

namespace vtl::tools {

Published make_source(const std::string& source, const SourceOptions& options) {
    // HTTPS sources: the HTTP chunk source plugs in here, reading SOURCE/manifest.json over HTTPS with
    // options.ca_file as an extra trust anchor. Until then an URL is refused plainly.
    if (source.rfind("https://", 0) == 0 || source.rfind("http://", 0) == 0)
        throw std::invalid_argument("installing from " + source + " is not supported yet; give a folder");
    if (!options.ca_file.empty()) throw std::invalid_argument("--ca-file applies to https:// sources only");
    const std::filesystem::path root(source);
    return {platform::read_file(root / "manifest.json"), std::make_shared<core::LocalSource>(root)};
}

}  // namespace vtl::tools
