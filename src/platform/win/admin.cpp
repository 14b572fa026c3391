// Administrator rights as the shell sees them: a member of Administrators running elevated.
#include "platform/admin.h"

#include "platform/win/text.h"

#include <shlobj.h>

namespace vtl::platform {

bool is_admin() noexcept { return ::IsUserAnAdmin() != FALSE; }

}  // namespace vtl::platform
