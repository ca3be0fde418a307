// The UI's project commands: list, show, create, save and delete projects.
#pragma once

namespace orvo::core {
class Dispatcher;
}

namespace orvo::projects {

void register_commands(core::Dispatcher& dispatcher);

}  // namespace orvo::projects
