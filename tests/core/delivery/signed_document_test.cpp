/*
 * Checks how expiry times in signed documents are read and enforced. The parser and its inverse
 * are pinned to one instant first, and the expiry tests then use that instant as their clock.
 */
#include "core/delivery/signed_document.h"

#include <gtest/gtest.h>

namespace vtl::core::delivery {
namespace {

using namespace std::chrono;

TEST(UtcTime, ReadsTheOneFormAndNothingElse) {
    const sys_seconds moment{seconds(1'800'000'000)};
    EXPECT_EQ(utc_time("2027-01-15T08:00:00Z"), moment);
    EXPECT_EQ(utc_text(moment), "2027-01-15T08:00:00Z");
    EXPECT_EQ(utc_time("2028-02-29T23:59:59Z"), sys_days(2028y / 2 / 29) + 23h + 59min + 59s);
    // Each string breaks one rule: 2027 has no 29 February, hours stop at 23 and seconds at 59,
    // and "+027" fills the four-character year with a sign.
    for (const char* bad : {"", "2027-02-29T00:00:00Z", "2027-01-15 08:00:00Z", "2027-01-15T08:00:00",
                            "2027-01-15T24:00:00Z", "2027-1-15T08:00:00Z", "2027-01-15T08:00:00+01:00",
                            "2027-01-15T08:00:60Z", "+027-01-15T08:00:00Z"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(utc_time(bad), std::nullopt);
    }
}

TEST(Expiry, RefusesFromTheMomentOnAndWhatIsNoTime) {
    const system_clock::time_point now = sys_seconds{seconds(1'800'000'000)};
    EXPECT_NO_THROW(check_expiry(nullptr, "the manifest", now));
    EXPECT_NO_THROW(check_expiry("", "the manifest", now));
    EXPECT_NO_THROW(check_expiry("2027-01-15T08:00:01Z", "the manifest", now));
    // The bound is exclusive: an expiry equal to now has already passed, while one second later
    // still holds.
    EXPECT_THROW(check_expiry("2027-01-15T08:00:00Z", "the manifest", now), ExpiredError);
    const Value number = std::int64_t{1'800'000'000};
    try {
        // A non-text value throws instead of counting as no expiry, which nullptr does.
        check_expiry(&number, "the manifest", now);
        ADD_FAILURE() << "a number was taken for a time";
    } catch (const ExpiryError& e) {
        EXPECT_STREQ(e.what(), "the manifest's expires is not a UTC time such as \"2027-01-31T18:00:00Z\"");
    }
    EXPECT_STREQ(ExpiredError().what(), "The realm's download list has expired; try again later.");
}

}  // namespace
}  // namespace vtl::core::delivery
