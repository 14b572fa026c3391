// A player's per-user folders in a temporary folder of their own: the data-folder variables of both
// systems (LOCALAPPDATA, APPDATA, XDG_DATA_HOME, XDG_CONFIG_HOME, HOME, USERPROFILE) point inside it for
// the life of the object, then get their old values back, and the folder is removed. Nothing inside is
// made: a test makes what its case needs.
#pragma once

#include <filesystem>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vtl::test {

class UserSandbox : public TempDir {
public:
    /// LOCALAPPDATA: the launcher's data folder is "Vantorel" in it.
    std::filesystem::path local() const { return path() / "local"; }
    /// APPDATA: the roaming folder, which holds the Windows Start menu.
    std::filesystem::path roaming() const { return path() / "roaming"; }
    /// XDG_DATA_HOME: Linux's menus, and the data folder where LOCALAPPDATA is unset.
    std::filesystem::path share() const { return path() / "share"; }
    /// XDG_CONFIG_HOME: Linux's desktop settings, the registry stand-in and the protection keys.
    std::filesystem::path config() const { return path() / "config"; }
    /// HOME and USERPROFILE: the home folder.
    std::filesystem::path home() const { return path() / "home"; }

private:
    ScopedEnv m_local{"LOCALAPPDATA", local().string()};
    ScopedEnv m_roaming{"APPDATA", roaming().string()};
    ScopedEnv m_share{"XDG_DATA_HOME", share().string()};
    ScopedEnv m_config{"XDG_CONFIG_HOME", config().string()};
    ScopedEnv m_home{"HOME", home().string()};
    ScopedEnv m_profile{"USERPROFILE", home().string()};
};

}  // namespace vtl::test
