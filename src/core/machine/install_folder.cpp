#include "core/machine/install_folder.h"

#include "base/errors.h"
#include "base/text.h"
#include "core/machine/ownership.h"

namespace vtl::core::machine {

InstallFolder InstallFolder::check(std::string_view chosen, std::uint64_t need_bytes, const Machine& machine,
                                   Placement placement) {
    std::string text = clean_path(chosen);
    std::optional<std::string> later;
    if (placement == Placement::AsChosen) {
        // The folder becomes the launcher's to delete from at the uninstall: one that never may is refused.
        if (const auto refusal = folder_refusal(text)) throw FolderRefused(*refusal);
    } else if (path_from_utf8(text).is_absolute()) {
        // Another game's folder, a folder of documents or the home folder gets the game in a folder of
        // its own, and a folder that can never be a game folder is refused.
        if (const auto refusal = path_refusal(text)) throw FolderRefused(*refusal);
        text = utf8_of(game_folder_for(path_from_utf8(text)));
        if (const auto refusal = folder_refusal(text)) throw FolderRefused(*refusal);
    } else {
        // A path that is not a full one is the validation's to name; its own refusal comes after.
        later = folder_refusal(text);
    }
    InstallFolder folder(detail::validate_cleaned(std::move(text), need_bytes, machine));
    folder.m_refusal = std::move(later);
    return folder;
}

InstallFolder InstallFolder::for_bytes(std::uint64_t need_bytes, const Machine& machine) const {
    if (need_bytes == m_validation.need) return *this;
    InstallFolder folder(detail::validate_cleaned(m_validation.path, need_bytes, machine));
    folder.m_refusal = m_refusal;
    return folder;
}

std::filesystem::path InstallFolder::path() const { return path_from_utf8(m_validation.path); }

void InstallFolder::require_usable(bool installed) const {
    if (!m_validation.ok && !installed)
        throw FolderRefused(m_validation.problems.empty() ? "Cannot install there."
                                                          : m_validation.problems.front());
    if (m_refusal) throw FolderRefused(*m_refusal);
}

}  // namespace vtl::core::machine
