// Whether the process runs with administrator rights. Any thread.
#pragma once

namespace vtl::platform {

/// True when the process runs with administrator rights (Windows: the shell's IsUserAnAdmin; Linux:
/// effective user root). False when it cannot be found out.
bool is_admin() noexcept;

}  // namespace vtl::platform
