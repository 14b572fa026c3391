/*
 * Refuses every mount with a reason in `why`, so fill() has nothing to do.
 */
#include "support/small_disk.h"

namespace vtl::test {

std::unique_ptr<SmallDisk> SmallDisk::mount(std::uint64_t, std::string& why) {
    why = "a small file system of its own is made on Linux only";
    return nullptr;
}

SmallDisk::~SmallDisk() = default;

void SmallDisk::fill() const {}

}  // namespace vtl::test
