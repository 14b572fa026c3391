// Checks an error by its kind and by its text; a platform failure (std::system_error) by its code or
// its text.
#pragma once

#include <gtest/gtest.h>

#include <concepts>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>
#include <typeinfo>

namespace vtl::test {

namespace detail {

/// Whether `got` is `want`, where a leading or trailing "..." in `want` stands for any text.
inline bool text_matches(std::string_view got, std::string_view want) {
    const bool open_start = want.substr(0, 3) == "...";
    if (open_start) want.remove_prefix(3);
    const bool open_end = want.size() >= 3 && want.substr(want.size() - 3) == "...";
    if (open_end) want.remove_suffix(3);
    if (open_start && open_end) return got.find(want) != std::string_view::npos;
    if (open_start) return got.size() >= want.size() && got.substr(got.size() - want.size()) == want;
    if (open_end) return got.substr(0, want.size()) == want;
    return got == want;
}

/// Expects `fn` to throw std::system_error, and hands it to `check`.
template <class Fn, class Check>
void expect_system_error_that(Fn&& fn, Check&& check, std::string_view expected) {
    try {
        fn();
    } catch (const std::system_error& e) {
        check(e);
        return;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "threw " << typeid(e).name() << " instead: " << e.what();
        return;
    }
    ADD_FAILURE() << "did not throw; expected a system error: " << expected;
}

}  // namespace detail

/// Expects `fn` to throw exactly-or-derived `E` whose what() equals `text` (or contains it when
/// `text` starts with "..." or ends with "...", which stand for any text).
template <class E, class Fn>
void expect_throw(Fn&& fn, std::string_view text) {
    try {
        fn();
    } catch (const E& e) {
        EXPECT_TRUE(detail::text_matches(e.what(), text))
            << "message was: " << e.what() << "\nexpected:    " << text;
        return;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "threw " << typeid(e).name() << " instead: " << e.what();
        return;
    }
    ADD_FAILURE() << "did not throw; expected: " << text;
}

/// Expects `fn` to throw std::system_error whose code is `code`.
template <class Fn>
void expect_system_error(Fn&& fn, std::errc code) {
    const std::string expected = std::make_error_code(code).message();
    detail::expect_system_error_that(
        fn, [&](const std::system_error& e) { EXPECT_EQ(e.code(), code) << e.what(); }, expected);
}

/// Expects `fn` to throw std::system_error whose what() is `text`, "..." standing for any text as in
/// expect_throw (the platform's messages begin with the call that failed).
template <class Fn>
void expect_system_error(Fn&& fn, std::string_view text) {
    detail::expect_system_error_that(
        fn,
        [&](const std::system_error& e) {
            EXPECT_TRUE(detail::text_matches(e.what(), text))
                << "message was: " << e.what() << "\nexpected:    " << text;
        },
        text);
}

/// Expects `fn` to throw std::system_error whose code `accepts` takes (e.g. platform::is_refusal).
template <class Fn, class Accepts>
requires std::predicate<Accepts, std::error_code>
void expect_system_error(Fn&& fn, Accepts&& accepts) {
    detail::expect_system_error_that(
        fn, [&](const std::system_error& e) { EXPECT_TRUE(accepts(e.code())) << e.what(); },
        "one whose code the check accepts");
}

}  // namespace vtl::test
