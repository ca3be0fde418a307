// The lab's small read-side lookups: the stored result of the Massive MCP check, the Massive MCP server
// among the owner's MCP servers (or the built-in one), and the state of the imported ZUV v3 indicator source.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "lab/store/store.h"
#include "settings/types.h"

namespace orvo {
class App;
}

namespace orvo::lab::lookups {

// The public Massive MCP address, used when the owner configured none, and the host that marks an entry of
// the owner's list as the Massive server.
inline constexpr std::string_view massive_default_url = "https://mcp.massive.com/";
inline constexpr std::string_view massive_host = "mcp.massive.com";

inline constexpr std::string_view mcp_verify_key = "massive_mcp_verify";
inline constexpr std::string_view indicator_key = "indicator_zuv_v3";

struct McpVerifyResult {
    std::string status;
    std::string detail;
    std::vector<std::string> tools;
    std::string checkedAt;

    // Stamped with the current time.
    static McpVerifyResult make(std::string status, std::string detail, std::vector<std::string> tools);
    static McpVerifyResult error(std::string detail, std::vector<std::string> tools = {});
    nlohmann::ordered_json to_value() const;
};
// All four members required, any order, no key twice, nothing after it but white space.
Result<McpVerifyResult> read_mcp_verify(std::string_view text);

struct MassiveMcpServer {
    std::string url;
    std::map<std::string, std::string> headers;
    bool fromSettings = false;
};

// Whether an owner's entry names the Massive server: its trimmed name is "massive" (ASCII case ignored), or its
// URL contains the Massive host.
bool is_massive_entry(McpServerConfig const& entry);
// The first "http" entry that is a Massive entry (whether or not it is switched on), else the built-in one.
MassiveMcpServer massive_server_from(std::vector<McpServerConfig> const& servers);
MassiveMcpServer massive_mcp_server(App& app);
// The server as an MCP configuration entry: headers, "type" "http" and url.
nlohmann::json massive_entry(MassiveMcpServer const& server);

// The caller runs on the store lane. No record when the check never ran.
store::StoreResult<std::optional<McpVerifyResult>> load_mcp_verification(store::LabStore& store);

struct IndicatorImport {
    std::string sha256;
    std::uint64_t sizeBytes = 0;
    std::string importedAt;
    std::string originalName;
};
Result<IndicatorImport> read_indicator_import(std::string_view text);

struct IndicatorState {
    std::string name = "Institutional Order Blocks v3 (ZUV v3)";
    bool present = false;
    std::string path;
    std::optional<std::uint64_t> sizeBytes;
    std::optional<std::string> importedAt;
    std::optional<std::string> sha256;
    nlohmann::ordered_json to_value() const;
};
inline constexpr std::string_view indicator_file = "zuv_v3.pine";
Result<IndicatorState> indicator_import_state(App& app);

}  // namespace orvo::lab::lookups
