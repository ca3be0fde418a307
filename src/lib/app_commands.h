// The application's own commands: app_info, open_data_dir, window_close_requested and app_quit.
#pragma once

namespace orvo::lib {

class Dispatcher;

void register_app_commands(Dispatcher& dispatcher);

}  // namespace orvo::lib
