// Linux stand-in of the desktop shell: xdg-open for opening; no elevation request exists.
#include "platform/shell.h"

#include "platform/process.h"

namespace vtl::platform {

void open_with_default(const std::string& target) {
    // The target travels as one argument, never through a command shell.
    start_detached("/usr/bin/xdg-open", {target}, std::filesystem::current_path());
}

bool start_elevated(const std::filesystem::path&) noexcept { return false; }

}  // namespace vtl::platform
