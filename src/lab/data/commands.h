// The lab's data commands (`lab_data_status`, `lab_data_sync`, `lab_data_syncs`, `lab_set_api_key`,
// `lab_remove_api_key`) and the registration of the data operations that the agents' data tools call.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "common/result.h"
#include "lab/data/connectors.h"
#include "lab/agents/agents.h"
#include "lab/home/secrets.h"

namespace orvo {
class App;
}
namespace orvo::core {
class Dispatcher;
}

namespace orvo::lab::data {

// The `input` record of `lab_data_sync`.
Result<tools::DataSyncRequest> read_sync_input(nlohmann::json const& value);

// After a key was stored or removed: idle data workers retired, the event recorded, the change and the new
// data status announced; answers the status.
boost::asio::awaitable<LabDataStatus> after_key_change(App& app, secrets::DataProvider provider, std::string kind,
                                                       std::string title);

// Registers the sync start and the data status as the `DataConnectors` of the data tools.
void install_data_connectors(App& app);

}  // namespace orvo::lab::data

namespace orvo::lab::data {

void register_commands(core::Dispatcher& dispatcher);

}  // namespace orvo::lab::data
