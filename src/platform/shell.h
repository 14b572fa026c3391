// The desktop shell: opening a folder or an address with the user's default program, and starting a
// program again with administrator rights. Any thread.
#pragma once

#include <filesystem>
#include <string>

namespace vtl::platform {

/// Opens `target` (a folder or a URL) with its default program without waiting for it. Windows: the
/// shell's "open" action, and when that fails explorer with `target` as its only argument. Linux:
/// xdg-open. Throws std::system_error when nothing could be started.
void open_with_default(const std::string& target);

/// Asks the user to let `exe` start again with administrator rights, without arguments, in a normal
/// window. True when it was started. Windows: ShellExecuteW with the "runas" verb, answering above 32.
/// Linux has no such request: always false.
bool start_elevated(const std::filesystem::path& exe) noexcept;

}  // namespace vtl::platform
