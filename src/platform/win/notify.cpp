// Windows has no notification service the launcher speaks to: the window flashes its taskbar button
// instead (WebWindow::attention).
#include "platform/notify.h"

namespace vtl::platform {

bool notify_desktop(std::string_view) noexcept { return false; }

}  // namespace vtl::platform
