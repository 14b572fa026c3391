/*
 * Both functions are thin steps between the page and the snapshot core. The import runs inside
 * put_back(), which supplies the installed game folder and the size limit, holds the locks and
 * words the failures, while the offer only looks for a ZIP and changes nothing.
 */
#include "app/settings_import.h"

#include <exception>
#include <string>

#include "app/snapshots.h"
#include "app/texts.h"
#include "base/text.h"
#include "core/machine/target.h"
#include "core/snapshots/import.h"
#include "core/snapshots/store.h"
#include "platform/env.h"

namespace vtl::app {

namespace fs = std::filesystem;

Value import_settings(const std::shared_ptr<Api::Shared>& shared, std::string_view path,
                      std::string_view account, std::string_view realm, std::string_view character) {
    const fs::path zip = path_from_utf8(core::machine::clean_path(path));
    // The lambda captures by reference, which holds because put_back() calls it before returning.
    return put_back(shared, [&](const fs::path& root, std::uint64_t limit) {
        return core::snapshots::import_settings(
            zip, core::snapshots::store_dir(), root,
            {std::string(account), std::string(realm), std::string(character)}, limit);
    });
}

Value import_offer() {
    try {
        // If the search throws after the folder was found, the folder is dropped too.
        const fs::path documents = platform::documents_dir();
        const fs::path latest = core::snapshots::latest_export(documents);
        return Object{{"path", latest.empty() ? std::string() : utf8_of(latest)},
                      {"folder", utf8_of(documents)}};
    } catch (const std::exception& e) {
        texts::trace("The documents folder could not be looked through", e);
    }
    return Object{{"path", ""}, {"folder", ""}};
}

}  // namespace vtl::app
