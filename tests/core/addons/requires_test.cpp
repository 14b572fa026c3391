/*
 * Checks the three rules that follow from one catalogue entry requiring another: the order of an
 * install, the refusal of requirements that cannot be met, and the refusal to remove what an
 * installed addon needs. The tests work on catalogues and state built in memory, so no file or
 * saved state is involved.
 */
#include "core/addons/requires.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "support/expect_throw.h"

namespace vtl::core::addons {
namespace {

// The requirements go into the raw JSON object and into no other field of the entry.
Entry entry(const std::string& id, Array needs) {
    Entry e;
    e.id = id;
    e.url = "https://cdn.invalid/" + id + ".zip";
    e.name = "The " + id;
    e.raw = Object{{"id", id}, {"requires", std::move(needs)}};
    return e;
}

std::vector<std::string> ids(const std::vector<Entry>& entries) {
    std::vector<std::string> out;
    for (const Entry& e : entries) out.push_back(e.id);
    return out;
}

TEST(AddonRequires, WhatAnAddonRequiresComesFirstAndOnce) {
    // The 7 is no addon id, and the expected order shows it is passed over. Both ui and bars need
    // lib, yet it comes out once.
    const std::vector<Entry> catalogue = {entry("ui", {"bars", "lib"}), entry("bars", {"lib", 7}),
                                          entry("lib", {}), entry("other", {})};
    EXPECT_EQ(ids(install_order(catalogue, "ui")), (std::vector<std::string>{"lib", "bars", "ui"}));
    EXPECT_EQ(ids(install_order(catalogue, "lib")), (std::vector<std::string>{"lib"}));
}

TEST(AddonRequires, AMissingRequirementOrACircleIsRefusedNamingThem) {
    test::expect_throw<AddonError>(
        [] { install_order({entry("ui", {"gone"})}, "ui"); },
        "The ui was not installed: it requires gone, which the catalogue does not list. Tell the realm.");
    test::expect_throw<AddonError>(
        [] {
            // Here ui leads into the circle without being part of it, so the message starts at a.
            install_order({entry("ui", {"a"}), entry("a", {"b"}), entry("b", {"a"})}, "ui");
        },
        "The ui was not installed: in the catalogue a -> b -> a require each other in a circle. Tell the "
        "realm.");
    test::expect_throw<AddonError>([] { install_order({}, "ui"); }, "That addon is not in the catalogue.");
}

TEST(AddonRequires, ARemovalIsRefusedWhileAnInstalledAddonNeedsIt) {
    const std::vector<Entry> catalogue = {entry("ui", {"lib"}), entry("bars", {"lib"}), entry("lib", {})};
    State state;
    state["lib"] = Record{"Lib", "1", {"Lib"}, {}, 0};
    // The recorded name differs from the catalogue's "The ui", which shows that the refusal uses
    // the recorded one.
    state["ui"] = Record{"UI Pack", "1", {"UI"}, {}, 0};
    test::expect_throw<AddonError>(
        [&] { check_removable(catalogue, state, "lib"); },
        "Lib is needed by UI Pack, so it is not removed. Remove that addon first.");
    state["bars"] = Record{"Bars", "1", {"Bars"}, {}, 0};
    // The catalogue lists ui before bars, so the result does not follow catalogue order.
    EXPECT_EQ(needed_by(catalogue, state, "lib"), (std::vector<std::string>{"Bars", "UI Pack"}));
    check_removable(catalogue, state, "ui");
}

}  // namespace
}  // namespace vtl::core::addons
