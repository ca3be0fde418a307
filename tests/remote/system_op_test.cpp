#include <gtest/gtest.h>

#include "remote/wire/system_op.h"

namespace orvo::remote {
namespace {

using system::ops::Op;
using nlohmann::json;

TEST(RemoteSystemOp, ReadsOnlyWellFormedOperations) {
    struct Case {
        char const* name;
        char const* text;
        bool readable;
    };
    Case const cases[] = {
        {"wait 250", R"({"op":"wait","ms":250})", true},
        {"wait without ms", R"({"op":"wait"})", false},
        {"wait -1", R"({"op":"wait","ms":-1})", false},
        {"wait 1.5", R"({"op":"wait","ms":1.5})", false},
        {"wait 2^32", R"({"op":"wait","ms":4294967296})", false},
        {"wait 2^32 - 1", R"({"op":"wait","ms":4294967295})", true},
        {"screenshot with null monitor, op last", R"({"monitor":null,"op":"screenshot"})", true},
        {"listWindows with an extra key", R"({"op":"listWindows","extra":1})", true},
        {"mouseMove without y", R"({"op":"mouseMove","x":10})", false},
        {"mouseMove with x beyond 32 bits", R"({"op":"mouseMove","x":2147483648,"y":0})", false},
        {"mouseClick with nothing", R"({"op":"mouseClick"})", true},
        {"tag in another case", R"({"op":"Screenshot"})", false},
        {"unknown tag", R"({"op":"reboot"})", false},
        {"typeText with a number", R"({"op":"typeText","text":5})", false},
        {"a key given twice", R"({"op":"mouseMove","x":1,"x":2,"y":3})", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bool(wire::read_op_text(c.text)), c.readable);
    }
}

TEST(RemoteSystemOp, WritesOpFirstAndEveryFieldInOrder) {
    auto screenshot = wire::read_op(json::parse(R"({"monitor":null,"op":"screenshot"})"));
    ASSERT_TRUE(screenshot);
    EXPECT_EQ(wire::write_op(*screenshot).dump(), R"({"op":"screenshot","monitor":null,"maxWidth":null,"preview":null})");

    auto click = wire::read_op(json::parse(R"({"op":"mouseClick"})"));
    ASSERT_TRUE(click);
    EXPECT_EQ(wire::write_op(*click).dump(),
              R"({"op":"mouseClick","x":null,"y":null,"monitor":null,"physical":null,"button":null,"double":null})");

    // Whatever is written reads back as the same operation.
    char const* samples[] = {
        R"({"op":"drag","fromX":-5,"fromY":6,"toX":7,"toY":8,"monitor":1,"physical":true})",
        R"({"op":"scroll","dx":0,"dy":-3,"x":10,"y":null,"monitor":null})",
        R"({"op":"uiAction","element":"e1","action":"setValue","value":"hi"})",
        R"({"op":"screenshot","monitor":2,"maxWidth":800,"preview":true})",
        R"({"op":"listApps","query":null})",
    };
    for (auto const* sample : samples) {
        SCOPED_TRACE(sample);
        auto op = wire::read_op(json::parse(sample));
        ASSERT_TRUE(op);
        EXPECT_EQ(wire::write_op(*op).dump(), sample);
    }
}

TEST(RemoteSystemOp, PermissionClassesAndTimeLimits) {
    EXPECT_EQ(wire::op_class(Op::Wait), wire::OpClass::Free);
    EXPECT_EQ(wire::op_class(Op::ListApps), wire::OpClass::Free);
    EXPECT_EQ(wire::op_class(Op::OpenApp), wire::OpClass::Control);
    EXPECT_EQ(wire::op_class(Op::ListWindows), wire::OpClass::Screen);
    // The control class is every operation but the six screen and free ones below index 16.
    for (int i = 0; i < 16; ++i) {
        bool marked = (0x4A07 >> i) & 1;
        EXPECT_EQ(wire::op_class(static_cast<Op>(i)) == wire::OpClass::Control, !marked) << i;
    }

    using namespace std::chrono;
    auto wait = [](std::uint32_t ms) { return system::ops::SystemOp{.op = Op::Wait, .ms = ms}; };
    EXPECT_EQ(wire::op_time_limit(wait(0)), seconds(10));
    EXPECT_EQ(wire::op_time_limit(wait(1'500)), milliseconds(11'500));
    EXPECT_EQ(wire::op_time_limit(wait(300'001)), seconds(310));
    EXPECT_EQ(wire::op_time_limit(system::ops::SystemOp{.op = Op::Screenshot}), seconds(15));
    EXPECT_EQ(wire::op_time_limit(system::ops::SystemOp{.op = Op::Info}), seconds(30));
}

}  // namespace
}  // namespace orvo::remote
