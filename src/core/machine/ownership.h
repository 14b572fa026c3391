// What the launcher owns in a game folder, and the one way anything is ever deleted from one: by the
// record of what the launcher put there, never a root, a home folder or one of its known folders, never
// through a link or across a mount. Stateless; the bridge's job thread and the uninstall mode's thread.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vtl::core::machine {

/// The record of the launcher's files, kept in the game folder itself.
inline constexpr std::string_view OWNERSHIP_RECORD = "vantorel-files.json";

/// The folders the game and the launcher make in a game folder as they run, which the uninstall question
/// warns about: the player's settings, caches, logs, screenshots, addons and the holding folder.
inline constexpr std::array<std::string_view, 7> GAME_MADE_FOLDERS = {
    "WTF", "Cache", "Logs", "Errors", "Screenshots", "Interface/AddOns", "Interface/VantorelPurged"};

/// What the launcher put in a game folder. Paths are relative, "/"-separated.
struct Ownership {
    bool created = false;               // the folder was missing or empty when the first install began
    std::vector<std::string> files;     // the installed manifest's files
    std::vector<std::string> launcher;  // the launcher's own files and folders (its copy, resources...)

    friend bool operator==(const Ownership&, const Ownership&) = default;
};

/// Why `path` does not name one folder plainly: not a full path, or not normalised ("." or ".." parts).
/// A sentence naming it; absent when it is a plain full path.
std::optional<std::string> path_refusal(std::string_view path);

/// Why the folder `path` can never be a game folder the launcher saves or deletes from: not a full path,
/// not normalised ("." or ".." parts), a drive or file-system root, a system folder, the home folder, a
/// folder above it or one of its known folders (Desktop, Documents, Downloads...). A sentence naming the
/// folder; absent when the folder may be a game folder.
std::optional<std::string> folder_refusal(std::string_view path);

/// True when `root` holds a client: Wow.exe as a file or Data as a folder.
bool holds_client(const std::filesystem::path& root);

/// The game folder an install into the chosen folder uses: the folder itself when it is missing, empty,
/// holds a client or the launcher's record; else (another game's folder, a folder of documents, the
/// home folder) the folder "Vantorel" inside it.
std::filesystem::path game_folder_for(const std::filesystem::path& chosen);

/// The record in `root`; absent when there is none or it cannot be read. A path in it that is not a plain
/// relative path (empty parts, "." or "..", a drive, a backslash) is dropped: it is never trusted.
std::optional<Ownership> load_ownership(const std::filesystem::path& root) noexcept;

/// Writes the record into `root` (atomically). Throws std::system_error.
void save_ownership(const std::filesystem::path& root, const Ownership& ownership);

/// Why remove_game() would refuse the game folder `root`, deleting nothing: folder_refusal(), a link, or
/// a folder holding neither a client nor the record. Absent when it would not.
std::optional<std::string> removal_refusal(const std::filesystem::path& root);

/// What remove_game() did.
struct Removal {
    std::optional<std::string> refusal;  // set: nothing was deleted, and this sentence says why
    std::vector<std::string> kept;       // one sentence per thing kept that was not the launcher's
    bool leftovers = false;              // something of the launcher's own could not be removed
};

/// Removes what the launcher owns in the game folder `root`: the recorded manifest files and launcher
/// files, the game-made folders, then the folders left empty (the game folder too). Everything else stays
/// and is named in `kept`. Refuses, deleting nothing, what removal_refusal() names. Never follows a link,
/// never crosses a mount. Never throws. `also_owned` adds paths of the launcher's own (the running launcher's
/// copy in the game folder).
Removal remove_game(const std::filesystem::path& root,
                    const std::vector<std::string>& also_owned = {}) noexcept;

}  // namespace vtl::core::machine
