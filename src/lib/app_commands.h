// The application's own commands: app_info, open_data_dir, window_close_requested and app_quit.
#pragma once

namespace orvo::core {
class Dispatcher;
}

namespace orvo::lib {

void register_app_commands(core::Dispatcher& dispatcher);

}  // namespace orvo::lib
