/*
 * Sets up an install folder around a copy of the built fake_wow program and reads back the JSON
 * record found there. The record can be read only once something has written it to the same
 * folder.
 */
#include "support/fake_wow.h"

#include <stdexcept>

#include "support/temp_dir.h"

namespace vtl::test {

namespace fs = std::filesystem;

fs::path install_fake_wow(const fs::path& install_root, const nlohmann::json& control) {
    const fs::path bin = VTL_BIN_DIR;
    fs::path program = bin / "fake_wow";
    // The name without a suffix is tried first, then the Windows one; the second check throws when
    // neither exists.
    if (!fs::exists(program)) program = bin / "fake_wow.exe";
    if (!fs::exists(program)) throw std::runtime_error("fake_wow is not built in " + bin.string());
    fs::create_directories(install_root);
    const fs::path exe = install_root / "Wow.exe";
    // Overwriting lets a test install again into the same folder with another control file.
    fs::copy_file(program, exe, fs::copy_options::overwrite_existing);
    fs::permissions(exe, fs::perms::owner_all, fs::perm_options::add);
    write_file(install_root / "fake_wow.json", control.dump());
    return exe;
}

nlohmann::json fake_wow_record(const fs::path& install_root) {
    return nlohmann::json::parse(read_file(install_root / "fake_wow.record.json"));
}

}  // namespace vtl::test
