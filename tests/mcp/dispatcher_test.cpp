#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <set>

#include "mcp/tools/catalogue.h"
#include "approvals/permissions.h"
#include "tool_fixture.h"

namespace orvo::mcp::test {
namespace {

using nlohmann::json;

std::string off(char const* label) { return approvals::permission_off_text(label); }

class ToolGate : public ToolTest {
protected:
    // Every permission on, and every tool answered "ran" by a stand-in that counts its runs in `ran`.
    void stand_in_for_every_tool() {
        edit_settings([](Settings& s) {
            s.permissions.apps = s.permissions.computerControl = s.permissions.screen = true;
            s.permissions.vault = s.permissions.email = true;
        });
        auto stand_ins = std::make_shared<tools::StandInTools>();
        for (auto name : tools::TOOL_NAMES)
            stand_ins->handlers[std::string(name)] = [this](App&, json const&) -> tools::ToolAnswer {
                ++ran;
                return text_result("ran");
            };
        t_.app().state().manage(stand_ins);
    }

    std::atomic<int> ran = 0;
};

TEST_F(ToolGate, EachSwitchRefusesItsToolsBeforeReadingArguments) {
    edit_settings([](Settings& s) {
        s.permissions.apps = s.permissions.computerControl = s.permissions.screen = false;
        s.permissions.vault = s.permissions.email = false;
    });
    for (auto name : tools::TOOL_NAMES) {
        SCOPED_TRACE(std::string(name));
        auto needed = approvals::required_permission(PermissionSettings{}, name);
        auto answer = call(std::string(name), json::object());
        if (needed) {
            EXPECT_TRUE(answer.is_error);
            EXPECT_EQ(answer.text, off(needed->label.data()));
        } else {
            EXPECT_EQ(answer.text.find("is turned off in Orvo"), std::string::npos);
        }
    }
    // Invalid arguments do not change the answer: the gate comes first.
    EXPECT_EQ(refused("open_url"), off("Opening apps & websites"));
    EXPECT_EQ(refused("vault_get_secret", {{"id", 3}}), off("Vault access"));
}

TEST_F(ToolGate, SwitchesApplyToTheNextCall) {
    EXPECT_FALSE(call("vault_list").text.starts_with("\u201CVault access\u201D"));
    edit_settings([](Settings& s) { s.permissions.vault = false; });
    EXPECT_EQ(refused("vault_list"), off("Vault access"));
    edit_settings([](Settings& s) { s.permissions.vault = true; });
    EXPECT_NE(call("vault_list").text, off("Vault access"));
}

TEST_F(ToolGate, ComputerControlOffLeavesOtherToolsAlone) {
    edit_settings([](Settings& s) {
        s.permissions.computerControl = false;
        s.permissions.apps = true;
    });
    EXPECT_EQ(refused("list_windows"), off("Controlling mouse & keyboard"));
    for (char const* name : {"open_path", "list_monitors", "wait"})
        EXPECT_NE(call(name).text, off("Controlling mouse & keyboard")) << name;
}

remote::PairedDevice paired(std::string id, std::string name, bool online, std::size_t monitors,
                            std::optional<std::string> os) {
    remote::PairedDevice device;
    device.id = std::move(id);
    device.name = std::move(name);
    device.online = online;
    device.monitors.resize(monitors);
    device.os = std::move(os);
    return device;
}

TEST_F(ToolGate, DeviceTargetsAPairedPc) {
    pair({paired("pc-office-1", "Office PC", true, 2, "Windows 11")});
    edit_settings([](Settings& s) { s.permissions.screen = false; });
    // The paired PC applies its own switches; locally the call is not refused by the gate but goes to the
    // remote client, which finds no pairing key for this made-up device.
    std::string const no_key =
        "The pairing key for Office PC is missing. Remove it in Settings \u2192 Devices and pair again.";
    EXPECT_EQ(refused("screenshot", {{"device", "office pc"}}), no_key);
    EXPECT_EQ(refused("screenshot", {{"device", "pc-office-1"}}), no_key);
    // Tools that always act here are still gated when a paired PC is named.
    edit_settings([](Settings& s) { s.permissions.apps = false; });
    EXPECT_EQ(refused("open_path", {{"device", "Office PC"}, {"path", "/tmp"}}), off("Opening apps & websites"));
    // Resolution happens for every tool, even those that ignore the target.
    EXPECT_EQ(refused("get_context", {{"device", "den"}}),
              "There's no paired PC called \u201Cden\u201D. Paired PCs: Office PC.");
}

TEST_F(ToolGate, DeviceArgumentsThatMeanThisPc) {
    edit_settings([](Settings& s) { s.permissions.screen = false; });
    for (json device : {json("this pc"), json(" This PC "), json("localhost"), json(""), json("   "), json(3),
                        json(nullptr), json::object()}) {
        SCOPED_TRACE(device.dump());
        EXPECT_FALSE(call("get_context", {{"device", device}}).is_error);
        // This PC's own switch answers, not the paired-PC list.
        EXPECT_EQ(refused("screenshot", {{"device", device}}), off("Seeing the screen"));
    }
    EXPECT_EQ(refused("get_context", {{"device", "Office"}}),
              "No other PCs are paired yet \u2014 add one in Settings \u2192 Devices.");
}

TEST_F(ToolGate, InputToolsPauseWhileAnApprovalIsOpen) {
    auto approvals = use_approvals();
    edit_settings([](Settings& s) { s.permissions.computerControl = true; s.permissions.screen = true; });
    approvals->set_pending(true);
    EXPECT_EQ(refused("mouse_click"), *approvals->input_pause_reason());
    EXPECT_EQ(refused("type_text", {{"text", "x"}}), *approvals->input_pause_reason());
    // A reading tool still runs: its picture with a display, its own error without one, never the pause.
    for (auto const& item : call_whole("screenshot").content)
        EXPECT_NE(item.value("text", ""), *approvals->input_pause_reason());
}

// A value that fits a property's schema, for calls that must get past the argument checks.
json fitting_value(json const& schema) {
    auto type = schema.value("type", "");
    if (type == "integer" || type == "number")
        return schema.contains("minimum") ? schema["minimum"] : schema.contains("maximum") ? schema["maximum"] : json(1);
    if (type == "boolean")
        return true;
    if (type == "array")
        return json::array();
    if (type == "object" || schema.contains("oneOf"))
        return json::object();
    return "x";
}

// A call's arguments holding every argument the tool requires, each with a value that fits.
json required_args(json const& tool) {
    json args = json::object();
    for (auto const& argument : tool["inputSchema"]["required"])
        args[argument.get<std::string>()] = fitting_value(tool["inputSchema"]["properties"][argument]);
    return args;
}

// Every tool's number arguments, found in its schema as the agent sees it: a value of the wrong kind, a
// fraction where an integer is asked for, or one past a bound is refused with the argument named, and no
// handler runs; the bounds themselves pass.
TEST_F(ToolGate, NumberArgumentsAreHeldToTheirSchema) {
    stand_in_for_every_tool();

    auto quoted = [](std::string const& name) { return "Argument \u201C" + name + "\u201D must be "; };
    std::set<std::string> checked;
    for (auto const& tool : tools::list_tools()) {
        std::string name = tool["name"];
        for (auto const& [argument, schema] : tool["inputSchema"]["properties"].items()) {
            if (schema.value("type", "") != "integer")
                continue;
            checked.insert(name + "." + argument);
            // The number under test among the tool's other required arguments.
            auto with = [&, argument = argument](json const& value) {
                auto args = required_args(tool);
                args[argument] = value;
                return args;
            };
            auto low = schema.find("minimum"), high = schema.find("maximum");
            std::string range = low != schema.end() && high != schema.end()
                                    ? "from " + low->dump() + " to " + high->dump()
                                : low != schema.end() ? "at least " + low->dump()
                                : high != schema.end() ? "at most " + high->dump()
                                                       : "";
            std::vector<std::pair<json, std::string>> wrong = {
                {"soon", quoted(argument) + "an integer, not a string."},
                {"500", quoted(argument) + "an integer, not a string."},
                {true, quoted(argument) + "an integer, not a boolean."},
                {json::array({1}), quoted(argument) + "an integer, not an array."},
                {2.5, quoted(argument) + "an integer, not 2.5."},
            };
            if (low != schema.end())
                wrong.push_back({low->get<std::int64_t>() - 1,
                                 quoted(argument) + range + ", not " + std::to_string(low->get<std::int64_t>() - 1) + "."});
            if (high != schema.end())
                wrong.push_back({high->get<std::int64_t>() + 1,
                                 quoted(argument) + range + ", not " + std::to_string(high->get<std::int64_t>() + 1) + "."});
            for (auto const& [value, text] : wrong) {
                SCOPED_TRACE(name + " " + argument + "=" + value.dump());
                EXPECT_EQ(refused(name, with(value)), text);
            }
            EXPECT_EQ(ran, 0) << name << "." << argument << ": a handler ran with a refused number";
            // The bounds, and a whole number written with a fraction part, are taken.
            std::vector<json> fitting = {low != schema.end() ? *low : high != schema.end() ? *high : json(7)};
            if (high != schema.end())
                fitting.push_back(*high);
            fitting.push_back(fitting.front().get<double>());
            for (auto const& value : fitting) {
                SCOPED_TRACE(name + " " + argument + "=" + value.dump());
                ran = 0;
                EXPECT_EQ(call(name, with(value)).text, "ran");
                EXPECT_EQ(ran, 1);
            }
            ran = 0;
        }
    }
    // The desktop tools' numbers, and the others', are all found.
    EXPECT_EQ(checked, (std::set<std::string>{
                           "drag.fromX", "drag.fromY", "drag.monitor", "drag.toX", "drag.toY", "email_recent.limit",
                           "email_recent.sinceHours", "mouse_click.monitor", "mouse_click.x", "mouse_click.y",
                           "mouse_move.monitor", "mouse_move.x", "mouse_move.y", "screenshot.maxWidth",
                           "screenshot.monitor", "scroll.dx", "scroll.dy", "scroll.monitor", "scroll.x", "scroll.y",
                           "ui_tree.maxElements", "wait.ms"}));
    // What the agent reads, for the tool that took anything before.
    EXPECT_EQ(refused("wait", {{"ms", "soon"}}), "Argument \u201Cms\u201D must be an integer, not a string.");
    EXPECT_EQ(refused("wait", {{"ms", -5}}), "Argument \u201Cms\u201D must be from 0 to 10000, not -5.");
    EXPECT_EQ(refused("wait", {{"ms", 2.5}}), "Argument \u201Cms\u201D must be an integer, not 2.5.");
    EXPECT_EQ(refused("screenshot", {{"monitor", -1}}), "Argument \u201Cmonitor\u201D must be at least 0, not -1.");
    EXPECT_EQ(refused("wait", {{"ms", std::numeric_limits<std::uint64_t>::max()}}),
              "Argument \u201Cms\u201D must be from 0 to 10000, not 18446744073709551615.");
    // A null optional number is an absent one, as it is for text; members the schema does not type are the tool's.
    EXPECT_EQ(call("screenshot", {{"monitor", nullptr}}).text, "ran");
    EXPECT_EQ(call("mouse_move", {{"x", 1}, {"y", 2}, {"fromScreenshot", "yes"}}).text, "ran");
}

bool is_number(json const& schema) {
    auto type = schema.value("type", "");
    return type == "integer" || type == "number";
}

// Every tool's required arguments, walked from its schema as the agent sees it: each names a property of the
// schema, a call with all of them reaches the handler, and one that leaves out a required number, or gives it
// as null, is refused with that argument named before any handler runs.
TEST_F(ToolGate, RequiredNumbersAreHeldToTheirSchema) {
    stand_in_for_every_tool();
    std::set<std::string> checked;
    for (auto const& tool : tools::list_tools()) {
        std::string name = tool["name"];
        auto const& schema = tool["inputSchema"];
        ASSERT_TRUE(schema["required"].is_array()) << name;
        for (auto const& argument : schema["required"])
            ASSERT_TRUE(schema["properties"].contains(argument)) << name << " requires " << argument << ", which it lacks";
        auto const complete = required_args(tool);
        SCOPED_TRACE(name + " " + complete.dump());
        ran = 0;
        EXPECT_EQ(call(name, complete).text, "ran");
        EXPECT_EQ(ran, 1);
        for (auto const& argument : schema["required"]) {
            std::string key = argument;
            if (!is_number(schema["properties"][key]))
                continue;
            checked.insert(name + "." + key);
            auto without = complete, as_null = complete;
            without.erase(key);
            as_null[key] = nullptr;
            ran = 0;
            EXPECT_EQ(refused(name, without), "Missing required argument \u201C" + key + "\u201D.");
            EXPECT_EQ(refused(name, as_null), "Missing required argument \u201C" + key + "\u201D.");
            EXPECT_EQ(ran, 0) << key << ": a handler ran without a required number";
        }
    }
    EXPECT_EQ(checked, (std::set<std::string>{"drag.fromX", "drag.fromY", "drag.toX", "drag.toY", "mouse_move.x",
                                              "mouse_move.y", "wait.ms"}));
    // What the agent reads for the tool that answered ok before; the first missing number in the schema's order
    // is named, and a wrong one beside a missing one waits until the missing one is given.
    EXPECT_EQ(refused("wait"), "Missing required argument \u201Cms\u201D.");
    EXPECT_EQ(refused("wait", {{"ms", nullptr}}), "Missing required argument \u201Cms\u201D.");
    EXPECT_EQ(refused("drag", {{"fromX", "left"}, {"fromY", 1}}), "Missing required argument \u201CtoX\u201D.");
    EXPECT_EQ(call("wait", {{"ms", 0}}).text, "ran");
}

// The tools' own handlers refuse a call without any one of their other required arguments, in their own words.
TEST_F(ToolGate, RequiredArgumentsOfOtherKindsAreTheToolsOwn) {
    edit_settings([](Settings& s) {
        s.permissions.apps = s.permissions.computerControl = s.permissions.screen = true;
        s.permissions.vault = s.permissions.email = true;
    });
    for (auto const& tool : tools::list_tools()) {
        std::string name = tool["name"];
        auto const& schema = tool["inputSchema"];
        for (auto const& argument : schema["required"]) {
            std::string key = argument;
            if (is_number(schema["properties"][key]))
                continue;
            auto without = required_args(tool);
            without.erase(key);
            SCOPED_TRACE(name + " " + without.dump());
            auto answer = call(name, without);
            EXPECT_TRUE(answer.is_error) << answer.text;
        }
    }
}

TEST_F(ToolGate, UnknownToolsSaySo) {
    EXPECT_EQ(refused("no_such_tool"), "Unknown Orvo tool: no_such_tool");
}

TEST_F(ToolGate, ListDevicesWithoutPairedPcs) {
    auto answer = ok("list_devices");
    EXPECT_EQ(answer["devices"], json::array());
    EXPECT_EQ(answer["thisPc"]["name"], "This PC");
    EXPECT_TRUE(answer["thisPc"]["id"].is_null());
    pair({paired("pc-1", "Den", false, 1, std::nullopt)});
    EXPECT_EQ(ok("list_devices")["devices"],
              json::parse(R"([{"id":"pc-1","monitors":1,"name":"Den","online":false,"os":null}])"));
}

}  // namespace
}  // namespace orvo::mcp::test
