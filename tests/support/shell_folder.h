// A known folder of the current user's shell pointed elsewhere for the length of a test (Windows build
// only): through its value in User Shell Folders, which the shell reads, as a redirected or moved folder
// is. Every process of a Wine prefix shares the registry, so only tests that hold the user-registry lock
// may use it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vtl::test {

/// Sets the User Shell Folders value `name` ("Desktop", "Programs", "Personal" for the documents) of the
/// current user to `value` (expandable text when `expandable`: %NAME% references are the shell's to
/// expand); the destructor puts back the value that was there, of its own type, or removes it. `key`
/// may name the Shell Folders key instead, the shell's old copy of the same values.
class ShellFolder {
public:
    static constexpr const char* USER_SHELL_FOLDERS =
        "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
    static constexpr const char* SHELL_FOLDERS =
        "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

    ShellFolder(const std::string& name, const std::filesystem::path& value, bool expandable = false,
                const char* key = USER_SHELL_FOLDERS);
    ShellFolder(const ShellFolder&) = delete;
    ShellFolder& operator=(const ShellFolder&) = delete;
    ~ShellFolder();

private:
    std::wstring m_key;
    std::wstring m_name;
    bool m_had = false;
    unsigned long m_type = 0;
    std::vector<unsigned char> m_before;
};

}  // namespace vtl::test
