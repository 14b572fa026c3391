/*
 * Mounts a size-limited tmpfs inside a TempDir, with a non-empty m_root as the sign that there is
 * something to unmount.
 */
#include "support/small_disk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace vtl::test {

std::unique_ptr<SmallDisk> SmallDisk::mount(std::uint64_t bytes, std::string& why) {
    std::unique_ptr<SmallDisk> disk(new SmallDisk({}));
    disk->m_root = disk->m_dir / "disk";
    std::filesystem::create_directories(disk->m_root);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", disk->m_root.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        why = std::string("a tmpfs cannot be mounted here: ") + std::strerror(errno);
        disk->m_root.clear();
        return nullptr;
    }
    return disk;
}

SmallDisk::~SmallDisk() {
    // Runs before m_dir is destroyed, so the mount is detached before its folder is removed;
    // MNT_DETACH works even while files are open.
    if (!m_root.empty()) ::umount2(m_root.c_str(), MNT_DETACH);
}

void SmallDisk::fill() const {
    const std::string path = (m_root / "filler").string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::string block(64 * 1024, 'f');
    for (std::size_t size = block.size(); size > 0;) {
        // Each failed write halves the size, from 65536 down to 1 and then 0, which ends the loop.
        if (::write(fd, block.data(), size) < 0) size /= 2;  // The last blocks that still fit, smaller.
    }
    ::close(fd);
}

}  // namespace vtl::test
