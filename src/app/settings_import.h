// Settings' import of a ZIP of the player's game settings into the installed game folder, and the copy
// in the documents folder the page offers for it. Called on the page's call threads.
#pragma once

#include <memory>
#include <string_view>

#include "app/shared.h"
#include "base/json.h"

namespace vtl::app {

/// Imports the ZIP at `path` (as the page gave it) into the game folder's WTF tree, the whole tree or
/// the account, realm and character named, with the rules of a restore; answers as put_back() does.
Value import_settings(const std::shared_ptr<Api::Shared>& shared, std::string_view path,
                      std::string_view account, std::string_view realm, std::string_view character);

/// The copy to offer: {path} of the newest "Vantorel settings ….zip" in the documents folder (empty
/// when there is none) and {folder}, the documents folder; both empty when it cannot be looked through.
Value import_offer();

}  // namespace vtl::app
