// The steps of write_atomic that each system takes in its own way (posix/fs.cpp, win/fs.cpp). Their
// order and the clean-up after a failure are written once, in fs.cpp. Throw std::system_error.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

namespace vtl::platform::steps {

/// A file created anew for writing; closed when it goes.
class NewFile {
public:
    virtual ~NewFile() = default;
    virtual void write(std::string_view bytes) = 0;
    /// Returns once what was written is on the disk.
    virtual void sync() = 0;
};

/// Removes a leftover at `path` (a file, or a link planted in its place: the link itself, never what
/// it names) and creates the file there anew, refusing whatever appears there meanwhile.
std::unique_ptr<NewFile> create_anew(const std::filesystem::path& path);

/// Puts the written file `from` in the place of `to` in one step.
void put_in_place(const std::filesystem::path& from, const std::filesystem::path& to);

/// Removes the file at `path` where it can; a failure is not reported.
void remove_quietly(const std::filesystem::path& path);

}  // namespace vtl::platform::steps
