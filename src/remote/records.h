// The records remote control keeps: paired PCs with their monitors, the controllers allowed on this
// PC, and the agent's state as the owner sees it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "system/monitors.h"

namespace orvo::remote {

// The monitor record is the one desktop control reports.
using MonitorDesc = system::MonitorDesc;

// A PC this one can control.
struct PairedDevice {
    std::string id;
    std::string name;
    std::string address;
    bool online = false;
    std::optional<std::string> last_seen;
    std::string paired_at;
    std::vector<MonitorDesc> monitors;
    std::optional<std::string> os;
};

// A PC allowed to control this one.
struct ControllerRecord {
    std::string id;
    std::string name;
    std::string paired_at;
    std::optional<std::string> last_seen;
    friend bool operator==(ControllerRecord const&, ControllerRecord const&) = default;
};

// An address a connection proved a paired key (or a right pairing code) from, and when it last did, as
// milliseconds since 1970 (UTC), with the controller that proved it (empty in a file that never named one).
struct ProvenAddress {
    std::string address;
    std::int64_t proven_at_ms = 0;
    std::string controller;
    friend bool operator==(ProvenAddress const&, ProvenAddress const&) = default;
};

struct RemoteAgentStatus {
    bool enabled = false;
    bool running = false;
    std::string name;
    std::uint16_t port = 0;
    std::vector<std::string> addresses;
    std::optional<std::string> pairing_code;
    std::optional<std::string> pairing_expires_at;
    std::vector<std::string> controllers;
    std::optional<std::string> connected;
    std::optional<std::string> message;
    friend bool operator==(RemoteAgentStatus const&, RemoteAgentStatus const&) = default;
};

}  // namespace orvo::remote
