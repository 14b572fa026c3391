/*
 * Checks texts::for_player, which words a caught exception for the player. Each case throws a real
 * exception and catches it as std::exception, so the wording has to follow from the object's
 * dynamic type and error code.
 */
#include "app/texts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "base/errors.h"

namespace vtl::app {
namespace {

namespace fs = std::filesystem;

TEST(ForPlayer, AFailureReadsAsASentenceNeverAsItsKind) {
    struct Case {
        const char* name;
        std::function<void()> fault;
        std::string said;
    };
    const auto full = std::make_error_code(std::errc::no_space_on_device);
    // The expected sentence names the parent folder, not the file. Both sides are built with
    // fs::path, so the separators match on each platform.
    const fs::path settings = fs::path("home") / "player" / ".config" / "Vantorel" / "settings.json.tmp";
    // A full disk is named by its folder only if the exception carries a path. The logic_error and
    // the io_error share one general sentence, without their what() text.
    const Case cases[] = {
        {"our own error", [] { throw DiskFull("No room on D:."); }, "No room on D:."},
        {"a full disk at a named file", [&] { throw fs::filesystem_error("cannot write", settings, full); },
         "There is no room left on the disk that holds " +
             (fs::path("home") / "player" / ".config" / "Vantorel").string() +
             ". Make room on it, then try again."},
        {"a full disk, no name", [&] { throw std::system_error(full, "cannot write settings.json.tmp"); },
         "There is no room left on the disk the launcher needed to write to. Make room on it, then try "
         "again."},
        {"a fault of the launcher's own", [] { throw std::logic_error("index 3 of 2"); },
         std::string(texts::UNFORESEEN_CALL)},
        {"a lower layer's failure",
         [] { throw std::system_error(std::make_error_code(std::errc::io_error), "sync"); },
         std::string(texts::UNFORESEEN_CALL)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.fault();
            // The comparison sits in the handler, so without this a case that throws nothing would
            // pass unnoticed.
            ADD_FAILURE() << "did not throw";
        } catch (const std::exception& e) {
            EXPECT_EQ(texts::for_player("test", e), c.said);
        }
    }
}

}  // namespace
}  // namespace vtl::app
