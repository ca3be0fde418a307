/*
 * Checks the naming rules for the operating system and the computer with fixed inputs, then asks
 * the real machine once, where only non-empty names can be expected.
 */
#include <gtest/gtest.h>

#include "system/system_info.h"

namespace orvo::system::ops {
namespace {

TEST(SystemInfo, OperatingSystemNamingRule) {
    using O = std::optional<std::string>;
    // From build 22000 on, a product that calls itself Windows 10 is named Windows 11: 22000
    // changes the name, 21999 doesn't. An empty build, 22631.1 or 99999999999 leaves it alone.
    struct Case {
        O product, build, display;
        char const* out;
    } cases[] = {
        {"Windows 10 Pro", "22631", "23H2", "Windows 11 Pro (23H2)"},
        {"Windows 10 Pro", "19045", "22H2", "Windows 10 Pro (22H2)"},
        {"Windows 10 Home", "22000", {}, "Windows 11 Home"},
        {"Windows 10 Home", "21999", {}, "Windows 10 Home"},
        {"Windows 10 Pro", "+22631", {}, "Windows 11 Pro"},
        {"Windows 10 Pro", "22631.1", {}, "Windows 10 Pro"},
        {"Windows 10 Pro", "", {}, "Windows 10 Pro"},
        {"Windows 10 Pro", "99999999999", {}, "Windows 10 Pro"},
        {"Windows Server 2022", "26100", {}, "Windows Server 2022"},
        {{}, {}, {}, "Windows"},
        {{}, {}, "23H2", "Windows (23H2)"},
        {"Windows 10 Pro", "22631", "   ", "Windows 11 Pro"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(describe_os(c.product, c.build, c.display), c.out) << c.product.value_or("-");
}

TEST(SystemInfo, ComputerNameAndOsRelease) {
    EXPECT_EQ(computer_name(" DESK-01 \t"), "DESK-01");
    EXPECT_EQ(computer_name("   "), "this PC");
    EXPECT_EQ(computer_name(std::nullopt), "this PC");
    // PRETTY_NAME wins when it is there. Without it NAME and VERSION are joined by a space, with
    // or without quotes in the input.
    EXPECT_EQ(os_release_name("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"),
              "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(os_release_name("NAME=Arch\nVERSION=\"rolling\"\n"), "Arch rolling");
    EXPECT_EQ(os_release_name("garbage"), std::nullopt);
    auto [host, os] = read_system_info();
    EXPECT_FALSE(host.empty());
    EXPECT_FALSE(os.empty());
}

}  // namespace
}  // namespace orvo::system::ops
