#include <gtest/gtest.h>

#include "mcp/tools/catalogue.h"
#include "approvals/permissions.h"
#include "tool_fixture.h"

namespace orvo::mcp::test {
namespace {

using nlohmann::json;

std::string off(char const* label) { return approvals::permission_off_text(label); }

class ToolGate : public ToolTest {};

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
