// Prints what the running program knows about its own install: app_dir, installed_by_setup,
// default_install_root and resource_dir, one per line. Tests copy it under the launcher's name to see the
// launcher's view.
#include <iostream>

#include "core/machine/winsetup.h"
#include "core/settings/config.h"

int main() {
    std::cout << vtl::core::machine::app_dir().string() << '\n'
              << (vtl::core::machine::installed_by_setup() ? "setup" : "no setup") << '\n'
              << vtl::core::machine::default_install_root().string() << '\n'
              << vtl::core::settings::resource_dir().string() << '\n';
    return 0;
}
