// The folder an install, verify, update or repair works on, as one checked value: cleaned, turned into
// the game folder the chosen one stands for, refused when the launcher may never delete from it, and
// validated once. Stateless; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/machine/target.h"

namespace vtl::core::machine {

/// How the chosen folder becomes the game folder.
enum class Placement {
    /// The game folder an install into the chosen folder uses (game_folder_for): the folder "Vantorel"
    /// inside another game's folder, a folder of documents or the home folder.
    GameFolderFor,
    /// The chosen folder itself: it holds the client already.
    AsChosen,
};

/// A game folder that passed the checks an install makes. Made only by check(), so a holder needs no
/// second cleaning, no second sub-folder rule and no second validation.
class InstallFolder {
public:
    /// Cleans `chosen` (blanks, then double quotation marks, off both ends), places the game folder as
    /// `placement` says and validates it against `need_bytes`. Throws FolderRefused, with the player's
    /// sentence, for a folder that does not plainly name one folder or can never be a game folder (for
    /// GameFolderFor, a path that is not a full one is left to the validation's sentence). What the
    /// validation finds (no room, rights needed, not a full path) is not refused here: validation()
    /// carries it for the caller to weigh.
    static InstallFolder check(std::string_view chosen, std::uint64_t need_bytes, const Machine& machine,
                               Placement placement = Placement::GameFolderFor);

    /// The same folder validated against `need_bytes` instead; itself when it was validated against
    /// those already.
    InstallFolder for_bytes(std::uint64_t need_bytes, const Machine& machine) const;

    /// The game folder as UTF-8 text, as the settings record it.
    const std::string& text() const noexcept { return m_validation.path; }
    std::filesystem::path path() const;
    /// What the validation found.
    const Validation& validation() const noexcept { return m_validation; }
    /// Throws FolderRefused with the validation's first problem, unless the folder passed it or is
    /// `installed` (a folder that holds the game goes on with what room it has); then with the refusal
    /// of a path that is not a full one, which only the validation's sentence came before.
    void require_usable(bool installed) const;

private:
    explicit InstallFolder(Validation validation) : m_validation(std::move(validation)) {}
    Validation m_validation;
    std::optional<std::string> m_refusal;  // folder_refusal() of a path that is not a full one
};

}  // namespace vtl::core::machine
