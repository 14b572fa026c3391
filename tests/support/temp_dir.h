// A unique folder under the system temp folder, removed with everything in it when the object dies.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vtl::test {

class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::filesystem::path& path() const noexcept { return m_path; }
    /// The path of `relative` below the folder ("/" separated).
    std::filesystem::path operator/(std::string_view relative) const;

private:
    std::filesystem::path m_path;
};

/// Writes `bytes` to `path`, creating its parent folders.
void write_file(const std::filesystem::path& path, std::string_view bytes);
/// Reads a whole file; fails the test (throws) when it cannot.
std::string read_file(const std::filesystem::path& path);

}  // namespace vtl::test
