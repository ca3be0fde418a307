// Choosing the PC a tool call acts on: this PC or one of the paired PCs, from the call's `device` text.
// The paired-PC list comes from remote control through the `PairedDevices` provider in the managed state.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "common/result.h"
#include "system/monitors.h"
#include "system/ops/op.h"

namespace orvo {
class App;
}

namespace orvo::approvals {

inline constexpr char const* device_not_found = "device_not_found";
inline constexpr char const* device_ambiguous = "device_ambiguous";

// What device targeting reads of one paired PC.
struct PairedDevice {
    std::string id;
    std::string name;
    bool online = false;
    std::vector<system::MonitorDesc> monitors;  // empty while not known
    std::optional<std::string> os;
};

// The folded words that mean this PC.
inline constexpr std::string_view THIS_PC_WORDS[] = {
    "",      "me",          "zde",        "here",          "this",           "tady",          "local",
    "tento", "this pc",     "lokalni",    "localhost",     "this device",    "muj pocitac",   "this machine",
    "this computer", "tento pocitac", "tenhle pocitac",
};

// Whether the text, trimmed and folded, is one of THIS_PC_WORDS.
bool names_this_pc(std::string_view text);

// The folded text with every character removed that is neither alphabetic nor numeric.
std::string name_key(std::string_view text);

// None for this PC, else a copy of the paired PC the text names; `device_not_found` / `device_ambiguous`.
Result<std::optional<PairedDevice>> resolve_device(std::span<PairedDevice const> devices, std::string_view text);

// The paired-PC list as remote control knows it; registered in the managed state by remote control.
class PairedDevices {
public:
    virtual ~PairedDevices() = default;
    // A copied snapshot, in the list's order.
    virtual std::vector<PairedDevice> snapshot() const = 0;
    // Runs one operation on that PC and answers its result; a provider that cannot reach paired PCs refuses.
    virtual boost::asio::awaitable<Result<nlohmann::json>> run(PairedDevice device, system::ops::SystemOp op);
};

// The registered provider, or `not_ready` while remote control is not set up.
Result<std::shared_ptr<PairedDevices>> remote_state(App& app);

}  // namespace orvo::approvals
