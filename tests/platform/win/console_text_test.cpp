// UTF-8 text in a player's console, whose code page is an OEM one.
#include <gtest/gtest.h>

#include "support/console_child.h"

namespace vtl::platform {
namespace {

TEST(Utf8Console, ANameWrittenAsUtf8ShowsAsMeantAndTheCodePageIsRestored) {
    test::ConsoleChild child("console_text", {});
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(child.output(), "shown=J\xc3\xb6rg before=850 during=65001 after=850\n");
}

}  // namespace
}  // namespace vtl::platform
