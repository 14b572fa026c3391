// On Linux the administrator is the root user.
#include "platform/admin.h"

#include <unistd.h>

namespace vtl::platform {

bool is_admin() noexcept { return ::geteuid() == 0; }

}  // namespace vtl::platform
