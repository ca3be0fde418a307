// The cloud account commands (account, prices, checkout, automatic top-up) and the price request after start.
#pragma once

namespace orvo {
class App;
}
namespace orvo::core {
class Dispatcher;
}

namespace orvo::cloud {

void register_commands(core::Dispatcher& dispatcher);

// Once, `CloudOptions::prefetch_delay` after it is called: one price request whose failure is only logged.
void prefetch_prices(App& app);

}  // namespace orvo::cloud
