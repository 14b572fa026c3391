/*
 * Makes an owner-only folder by trying random names until one is new. The permissions are set
 * after creation, and a folder that cannot be restricted is removed again instead of being
 * returned.
 */
#include "platform/private_folder.h"

#include <cstdio>
#include <random>
#include <string>
#include <system_error>

#include "base/text.h"

namespace vtl::platform {

namespace fs = std::filesystem;

fs::path make_private_folder(const fs::path& parent, std::string_view prefix) {
    std::random_device random;
    std::error_code ec;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char digits[20];
        std::snprintf(digits, sizeof digits, "%08x%08x", random(), random());
        const fs::path dir = parent / (std::string(prefix) + digits);
        // create_directory answers false, without an error, when anything already has the name.
        if (!fs::create_directory(dir, ec)) {
            // An error other than a taken name would meet the next name too, so the tries end
            // here.
            if (ec && ec != std::errc::file_exists) break;
            continue;
        }
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
        if (!ec) return dir;
        fs::remove(dir, ec);
        break;
    }
    // ec is clear when the last try merely met an existing folder, so file_exists stands in.
    throw std::system_error(ec ? ec : std::make_error_code(std::errc::file_exists),
                            "no folder of its own can be made in " + utf8_of(parent));
}

}  // namespace vtl::platform
