// Checks an error by its kind and by its text.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <string_view>
#include <typeinfo>

namespace vtl::test {

/// Expects `fn` to throw exactly-or-derived `E` whose what() equals `text` (or contains it when
/// `text` starts with "..." or ends with "...", which stand for any text).
template <class E, class Fn>
void expect_throw(Fn&& fn, std::string_view text) {
    try {
        fn();
    } catch (const E& e) {
        std::string_view got = e.what();
        std::string_view want = text;
        const bool open_start = want.substr(0, 3) == "...";
        if (open_start) want.remove_prefix(3);
        const bool open_end = want.size() >= 3 && want.substr(want.size() - 3) == "...";
        if (open_end) want.remove_suffix(3);
        bool ok = false;
        if (open_start && open_end)
            ok = got.find(want) != std::string_view::npos;
        else if (open_start)
            ok = got.size() >= want.size() && got.substr(got.size() - want.size()) == want;
        else if (open_end)
            ok = got.substr(0, want.size()) == want;
        else
            ok = got == want;
        EXPECT_TRUE(ok) << "message was: " << got << "\nexpected:    " << text;
        return;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "threw " << typeid(e).name() << " instead: " << e.what();
        return;
    }
    ADD_FAILURE() << "did not throw; expected: " << text;
}

}  // namespace vtl::test
