// The UI's project commands: list, show, create, save and delete projects.
#pragma once

namespace orvo::lib {
class Dispatcher;
}

namespace orvo::projects {

void register_commands(lib::Dispatcher& dispatcher);

}  // namespace orvo::projects
