// Test program: changes the per-user settings the way a launcher does, many times over.
//   settings_writer TAG COUNT   appends TAG to the `addons` list COUNT times, each time one update of
//                               the settings file (read anew, changed, written).
// Two of them side by side show whether a change of one is lost to the other.
#include <cstdio>
#include <exception>
#include <string>

#include "core/settings/config.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: settings_writer TAG COUNT\n", stderr);
        return 2;
    }
    const std::string tag = argv[1];
    const int count = std::stoi(argv[2]);
    try {
        for (int i = 0; i < count; ++i)
            vtl::core::settings::update([&](vtl::core::settings::Settings& s) {
                vtl::Array list = s.addons.array() ? *s.addons.array() : vtl::Array{};
                list.emplace_back(tag);
                s.addons = std::move(list);
            });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
