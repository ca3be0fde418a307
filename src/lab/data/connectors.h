// What the lab knows of its data without asking the research worker: the connector table built from the
// settings, the sync history, the stored Massive MCP check and where the providers' keys come from, the
// datasets of the data folder's manifest, and the offline data status made of both.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lab/home/events.h"
#include "lab/home/lookups.h"
#include "lab/home/secrets.h"
#include "lab/home/settings.h"

namespace orvo {
class App;
}

namespace orvo::lab::data {

inline constexpr std::string_view log_target = "mivor_lib::lab::commands";

using events::ConnectorStatus;
using events::DatasetStatus;
using events::LabDataStatus;

// The sync sources in their fixed order; the order is a source's index everywhere.
inline constexpr std::array<std::string_view, 4> sync_sources = {"massive", "cftc", "fred", "sec"};

struct ConnectorInputs {
    LabSettings settings = LabSettings::defaults();
    std::string mcp_label;
    // The finish time of the newest done sync of each source, in the order of `sync_sources`.
    std::array<std::optional<std::string>, 4> last_sync;
    std::optional<lookups::McpVerifyResult> mcp_check;
    secrets::KeySource massive_key = secrets::KeySource::Missing;
    secrets::KeySource fred_key = secrets::KeySource::Missing;
};

ConnectorStatus make_connector(std::string id, std::string name, std::string state, bool configured, std::string detail,
                               std::string docs_url);

// Never fails: a source that cannot be read is left out. On the store lane.
ConnectorInputs connector_inputs(App& app);
// The seven rows: massive_rest, massive_mcp, cftc, fred, sec, options_gex, dark_pool.
std::vector<ConnectorStatus> local_connectors(ConnectorInputs const& inputs);
ConnectorStatus massive_mcp_connector(ConnectorInputs const& inputs);
// Row 1's rate and coverage text.
std::string massive_limits(LabSettings const& settings);

// One dataset per member of the manifest object whose value is an object, in ascending order of the names.
std::vector<DatasetStatus> manifest_datasets(nlohmann::json const& manifest);
// The datasets of the data folder's manifest; none when it is absent or unreadable (logged).
std::vector<DatasetStatus> read_manifest(App& app);
// A JSON number as a signed 64-bit integer: larger integers clamp, fractions are cut toward zero (saturating),
// NaN is 0.
std::int64_t saturating_int(nlohmann::json const& number);

// The local table and the manifest's datasets with the given message and flag; never fails. On the store lane.
LabDataStatus offline_data_status(App& app, std::string message, bool runtime_ready);

}  // namespace orvo::lab::data
