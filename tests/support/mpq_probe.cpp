#include "support/mpq_probe.h"

#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "core/archive/archives.h"

namespace vtl::test {

namespace {

// True when the archive holds `name` as a file larger than the probe reads.
bool _too_large(const mpq::Archive& archive, std::string_view name) {
    std::optional<std::uint32_t> slot;
    try {
        slot = core::archive::find(archive, core::archive::name_hashes(name));
    } catch (const std::invalid_argument&) {
        return false;  // a name the format cannot hash; reading it fails cleanly
    }
    return slot && archive.block[archive.hash[*slot].block_index].file_size > PROBE_MEMBER_LIMIT;
}

}  // namespace

void probe_archive(const std::filesystem::path& path) {
    try {
        std::vector<std::string> names = {"(attributes)", "(signature)", "a", "A\\B.lua"};
        {
            const mpq::Archive archive = core::archive::open_archive(path);
            if (_too_large(archive, "(listfile)")) return;
        }
        if (std::optional<std::vector<std::string>> listed = core::archive::read_listfile(path))
            names.insert(names.end(), listed->begin(), listed->end());
        core::archive::unlisted(path, names);
        std::vector<std::string> readable;
        {
            const mpq::Archive archive = core::archive::open_archive(path);
            for (const std::string& name : names)
                if (!_too_large(archive, name)) readable.push_back(name);
        }
        core::archive::read_members(path, readable, [](const std::string&, std::optional<std::string>) {});
    } catch (const ArchiveError&) {
        // Damage reported the way every caller expects it.
    }
}

}  // namespace vtl::test
