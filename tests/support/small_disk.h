// A small file system of its own for tests of a full disk: a tmpfs mounted on a folder (Linux, as root).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace vtl::test {

class SmallDisk {
public:
    /// Mounts a file system of `bytes` on a new folder; absent, with the reason in `why`, where that
    /// cannot be done (not root, no mount allowed, the Windows build).
    static std::unique_ptr<SmallDisk> mount(std::uint64_t bytes, std::string& why);
    ~SmallDisk();  // Unmounts.
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    const std::filesystem::path& root() const noexcept { return m_root; }
    /// Fills the file system until no byte more fits, with a file of its own.
    void fill() const;

private:
    explicit SmallDisk(std::filesystem::path root) : m_root(std::move(root)) {}
    TempDir m_dir;
    std::filesystem::path m_root;
};

}  // namespace vtl::test
