#include "support/temp_dir.h"

#include "base/text.h"
#include "platform/fs.h"

#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

namespace vtl::test {

TempDir::TempDir() {
    std::random_device rd;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("vtl-test-" + std::to_string(rd()) + std::to_string(rd()));
        if (std::filesystem::create_directory(candidate)) {
            m_path = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only files behind; make them writable so removal succeeds everywhere.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(m_path, ec);
}

std::filesystem::path TempDir::operator/(std::string_view relative) const {
    return m_path / path_from_utf8(relative).make_preferred();
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
    // The platform's reader shares the file the way Windows programs should: a replace over it, or a
    // delete, may go ahead while it reads.
    try {
        return platform::read_file(path);
    } catch (const std::system_error&) {
        throw std::runtime_error("cannot read " + path.string());
    }
}

}  // namespace vtl::test
