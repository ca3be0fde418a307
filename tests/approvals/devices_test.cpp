/*
 * Pins down how typed text picks a PC. resolve_device has three outcomes, and the cases cover them
 * all: success with an empty optional for this PC, success with a paired device, or an error with
 * a code and a text for the owner. Names are compared through name_key, so its own cases show why
 * different spellings meet. The devices are plain values built anew in each test, with no app
 * behind them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "approvals/devices.h"

namespace orvo::approvals {
namespace {

std::vector<system::MonitorDesc> screens(std::uint32_t count) {
    std::vector<system::MonitorDesc> monitors(count);
    for (std::uint32_t i = 0; i < count; ++i) monitors[i].index = i;
    return monitors;
}

// Both names start with "office" so that the short form is ambiguous, and the laptop is offline,
// which must not stop it from being found.
std::vector<PairedDevice> office() {
    return {{"a1b2c3d4e5f6", "Office PC", true, screens(2), "Windows 11"},
            {"f6e5d4c3b2a1", "Office Laptop", false, screens(1), {}}};
}

TEST(ResolveDevice, ThisPcWords) {
    auto devices = office();
    for (char const* text : {"This PC", "  LOCALHOST  ", "tady", "Tento po\u010D\u00EDta\u010D", "   ", "",
                             "M\u016Fj Po\u010D\u00EDta\u010D", "\u00A0here\u2003"}) {
        SCOPED_TRACE(text);
        auto target = resolve_device(devices, text);
        ASSERT_TRUE(target) << target.error().text();
        EXPECT_FALSE(target->has_value());
    }
}

// "office" starts both keys, officepc and officelaptop, while "officel" fits one. "lap" sits
// inside a name, not at its start. "!!!" has an empty key, which would start every name if it were
// tried as a prefix.
TEST(ResolveDevice, MatchesIdThenNameKeyThenPrefix) {
    auto devices = office();
    struct Case {
        char const* text;
        char const* id;  // null: expect failure
        char const* code;
    } const cases[] = {
        {"office pc", "a1b2c3d4e5f6", nullptr},
        {"OFFICE-PC", "a1b2c3d4e5f6", nullptr},
        {"officel", "f6e5d4c3b2a1", nullptr},
        {"f6e5d4c3b2a1", "f6e5d4c3b2a1", nullptr},
        {"  a1b2c3  ", "a1b2c3d4e5f6", nullptr},  // an id prefix of six bytes, after trimming
        {"office", nullptr, device_ambiguous},
        {"lap", nullptr, device_not_found},
        {"a1b2c", nullptr, device_not_found},     // five bytes: too short for an id prefix
        {"!!!", nullptr, device_not_found},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto target = resolve_device(devices, c.text);
        if (c.id) {
            ASSERT_TRUE(target) << target.error().text();
            ASSERT_TRUE(target->has_value());
            EXPECT_EQ((*target)->id, c.id);
        } else {
            ASSERT_FALSE(target);
            EXPECT_EQ(target.error().code(), c.code);
        }
    }
}

TEST(ResolveDevice, FailureTextsNameTheCandidates) {
    auto devices = office();
    EXPECT_EQ(resolve_device(devices, " office ").error().text(),
              "\u201Coffice\u201D matches more than one PC: Office PC, Office Laptop. Use the full name.");
    EXPECT_EQ(resolve_device(devices, "den").error().text(),
              "There's no paired PC called \u201Cden\u201D. Paired PCs: Office PC, Office Laptop.");
    EXPECT_EQ(resolve_device({}, "office").error().text(),
              "No other PCs are paired yet \u2014 add one in Settings \u2192 Devices.");
}

// Both names have the key denpc. Equal whole keys are not ambiguous, unlike a shared start: the
// list order decides.
TEST(ResolveDevice, EqualNameKeysPickTheFirst) {
    std::vector<PairedDevice> devices{{"id-one", "Den PC", true, screens(1), {}}, {"id-two", "den-pc", true, screens(1), {}}};
    auto target = resolve_device(devices, "DEN pc");
    ASSERT_TRUE(target);
    EXPECT_EQ((*target)->id, "id-one");
}

TEST(NameKey, KeepsOnlyLettersAndDigits) {
    EXPECT_EQ(name_key("  \u0160kola-PC #2! "), "skolapc2");
    EXPECT_EQ(name_key("!!!"), "");
}

}  // namespace
}  // namespace orvo::approvals
