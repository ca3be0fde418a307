// The lab's overview page in one answer (`lab_snapshot`): settings, runtime, roster, sessions, missions,
// counts, the set-up checklist of the data sources, the latest decisions and discoveries and the newest
// event id. The checklist is built here and nowhere else.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/result.h"
#include "lab/home/lookups.h"
#include "lab/home/research_runtime.h"
#include "lab/home/secrets.h"
#include "lab/home/settings.h"
#include "lab/home/events.h"
#include "lab/store/data_syncs.h"
#include "lab/store/missions.h"

namespace orvo {
class App;
}
namespace orvo::core {
class Dispatcher;
}

namespace orvo::lab::commands {

struct SetupItem {
    std::string id;
    std::string label;
    bool done = false;
    std::string detail;
    std::optional<std::string> action;
    bool required = false;
};

struct SetupInputs {
    LabSettings settings;
    runtime::RuntimeStatus runtime;
    secrets::KeySource massive_key = secrets::KeySource::Missing;
    secrets::KeySource fred_key = secrets::KeySource::Missing;
    std::optional<lookups::McpVerifyResult> verification;
    lookups::IndicatorState indicator;
    std::optional<store::DataSync> price_sync;  // the newest finished Massive sync
    std::vector<std::string> mission_symbols;   // the missions' markets, each once, in mission order
    std::set<std::string> stored_bars;          // symbols whose daily bars are stored
};

// The missions' markets, each once, in their order; and the symbols the manifest holds daily bars of.
std::vector<std::string> mission_symbols(std::vector<store::Mission> const& missions);
std::set<std::string> symbols_with_bars(std::vector<events::DatasetStatus> const& datasets);

// The seven rows, always in the same order.
std::vector<SetupItem> build_setup_checklist(SetupInputs const& in);
void write_setup_items(std::vector<SetupItem> const& items, std::string& out);

// The stored check, or none when it never ran or cannot be read (then a warning is logged). The caller
// runs on the store lane.
std::optional<lookups::McpVerifyResult> load_mcp_verification_logged(store::LabStore& store);

// The whole snapshot as JSON text.
Result<std::string> lab_snapshot(App& app);

void register_snapshot(core::Dispatcher& dispatcher);

}  // namespace orvo::lab::commands
