// The files remote control keeps in the data folder ("remote-identity.json", "devices.json",
// "controllers.json", and the addresses that proved a key, "remote-standing.json"): their record forms, the start-up loader that builds `RemoteState`, and the
// long-term keys in the keyring.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "remote/remote.h"

namespace orvo::remote::store {

inline constexpr char const* identity_file = "remote-identity.json";
inline constexpr char const* devices_file = "devices.json";
inline constexpr char const* controllers_file = "controllers.json";
inline constexpr char const* standing_file = "remote-standing.json";

// 8 to 64 characters of a–z, 0–9 and "-".
bool is_valid_id(std::string_view id);

struct LoadOptions {
    std::filesystem::path data_dir;
    std::string display_name;
    RemoteState::Handles handles;
    AgentConfig agent;
    NetworkOptions network;
};

// Reads (or makes) the identity and reads both lists. Fails only when the identity file exists but
// cannot be read, or a new identity cannot be written.
Result<std::shared_ptr<RemoteState>> load(LoadOptions options);

// The record forms, members in their fixed order.
nlohmann::ordered_json to_json(PairedDevice const& device);
nlohmann::ordered_json to_json(ControllerRecord const& controller);
nlohmann::ordered_json devices_json(std::vector<PairedDevice> const& devices);
// Pretty file texts: two-space indent, no final newline, "[]" when empty.
std::string render_devices(std::vector<PairedDevice> const& devices);
std::string render_controllers(std::vector<ControllerRecord> const& controllers);
std::string render_standing(std::vector<ProvenAddress> const& addresses);
// Strict readers of whole files: one bad record or a repeated key makes the file invalid. Records
// whose id is not valid are dropped.
Result<std::vector<PairedDevice>> parse_devices(std::string_view text);
Result<std::vector<ControllerRecord>> parse_controllers(std::string_view text);
// Records whose address is not an IP address, or whose time is not a UTC time, are dropped; addresses are
// read in their canonical form. A record's controller is optional (earlier versions wrote none).
Result<std::vector<ProvenAddress>> parse_standing(std::string_view text);

// Now, UTC, as "2026-03-03T13:05:09.123Z".
std::string now_text();

Result<std::optional<transport::Key32>> read_key(RemoteState& state, std::string_view name);
Result<void> write_key(RemoteState& state, std::string_view name, transport::Key32 const& key);
Result<void> delete_key(RemoteState& state, std::string_view name);

}  // namespace orvo::remote::store
